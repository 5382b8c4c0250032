#include "core/device/lone_servo.h"

#include <algorithm>

namespace tunedeck {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// An adapter without a latency timer still hands bytes over in USB frames, and the reading
// thread must be woken: a margin for both.
constexpr microseconds kUnknownAdapterLatency{2000};
// Character times an answer may take to begin: the device's turn-around on a loaded bus.
constexpr int kTurnaroundCharacters = 4;
// The least an ID asked by the census may take to answer.
constexpr microseconds kCensusAnswerWait{5000};
// The longest a silent ID's line is waited out: the receive time-out of every exchange.
constexpr microseconds kLongestWaitOut{100000};

// Bytes that still come after a time-out are the answer's, late: taken off the line before the
// next frame goes out.
void WaitOut(DeviceBus& bus, microseconds answer_wait) {
  const auto until = std::chrono::steady_clock::now() + std::min(answer_wait, kLongestWaitOut);
  while (std::chrono::steady_clock::now() < until && !bus.Trailing(until).empty()) {
  }
}

}  // namespace

microseconds AnswerWaitFor(const DeviceBus& bus, const std::string& path) {
  const std::optional<int> timer = AdapterLatencyTimer(path);
  const microseconds latency =
      timer ? microseconds(std::max(*timer, 1) * 1000) : kUnknownAdapterLatency;
  return duration_cast<microseconds>(kTurnaroundCharacters * bus.CharacterTime()) + latency;
}

IdAsk AskId(DeviceBus& bus, std::int32_t id, microseconds answer_wait) {
  IdAsk out;
  const Frame frame = StretchReadFrame(IndexForId(id));
  bool echo_retried = false;
  bool silent_again = false;
  bool garbled_again = false;
  for (;;) {
    out.transfer = bus.Exchange(frame, kStretchReadReplyLength, answer_wait);
    ++out.asks;
    out.code = ClassifyExchange(out.transfer, frame);
    // A whole answer under another servo's header is a late answer to an earlier frame, not
    // this ID's.
    if (!out.code && out.transfer.reply[frame.size()] != (frame[0] & 0x7F)) {
      out.code = FindingCode::kGarbledAnswer;
    }
    if (out.LineFailed()) {
      // One lost echo (noise, a busy machine) is no verdict; two in a row are.
      if (echo_retried) {
        return out;
      }
      echo_retried = true;
      WaitOut(bus, answer_wait);
      continue;
    }
    const bool timed_out =
        out.code == FindingCode::kNoAnswer || out.code == FindingCode::kShortAnswer;
    const bool doubtful_answer =
        out.code == FindingCode::kGarbledAnswer || out.transfer.line_errors != 0;
    if (timed_out || doubtful_answer) {
      WaitOut(bus, answer_wait);
    }
    // Silence is asked once more before it counts; so is a garbled answer (a late answer to an
    // earlier frame reads so) or one with a line error, each on its own: a late answer can land
    // on the second ask of a silent ID.
    bool& again = timed_out ? silent_again : garbled_again;
    if (!(timed_out || doubtful_answer) || again) {
      return out;
    }
    again = true;
  }
}

BusCensus TakeCensus(DeviceBus& bus, microseconds answer_wait) {
  BusCensus census;
  // A servo missed here is renamed with the one found: its answer to the ID read meets the
  // other's on the wire and reads as one. So the wait has a floor a busy machine cannot beat.
  const microseconds wait = answer_wait.count() > 0
                                ? answer_wait
                                : std::max(AnswerWaitFor(bus, bus.Port()), kCensusAnswerWait);
  for (std::int32_t id = 0; id <= kMaxId; ++id) {
    const IdAsk ask = AskId(bus, id, wait);
    if (ask.LineFailed()) {
      census.line_problem = ask.code;
      census.failed_id = id;
      return census;
    }
    if (ask.Answered()) {
      census.ids.push_back(id);
      // Bytes right behind the answer, or an answer garbled twice: two servos on the ID.
      const bool behind = ask.transfer.Ok() && !bus.TrailingReply().empty();
      if (behind || ask.code == FindingCode::kGarbledAnswer) {
        census.shared.push_back(id);
      }
    }
  }
  return census;
}

std::string LoneServo::Problem() const {
  switch (check) {
    case LoneCheck::kOk:
      return {};
    case LoneCheck::kNone:
      return "no servo answers on the bus (IDs 0..31 asked): check the power and the wiring";
    case LoneCheck::kSeveral:
      if (census.ids.size() == 1) {
        return "2 or more servos answer as ID " + IdListText(census.ids) +
               ": connect the servo to renumber alone";
      }
      return std::to_string(census.ids.size()) + " servos answer (" + IdListText(census.ids) + ")" +
             (census.shared.empty() ? "" : ", some of them two on one ID") +
             ": connect the servo to renumber alone";
    case LoneCheck::kDisagree:
      return "one servo answers as ID " + IdListText(census.ids) +
             ", but the ID read does not name it: connect the servo to renumber alone and "
             "check the cable";
    case LoneCheck::kLine:
      return "the line failed while the bus was asked (at ID " + std::to_string(census.failed_id) +
             "): check the adapter and the wiring";
  }
  return {};
}

LoneServo FindLoneServo(DeviceBus& bus, microseconds answer_wait) {
  LoneServo out;
  out.census = TakeCensus(bus, answer_wait);
  if (out.census.line_problem) {
    out.check = LoneCheck::kLine;
    return out;
  }
  if (out.census.ids.empty()) {
    out.check = LoneCheck::kNone;
    return out;
  }
  if (out.census.ids.size() > 1 || !out.census.shared.empty()) {
    out.check = LoneCheck::kSeveral;
    return out;
  }
  const Frame frame = IdReadFrame();
  const Transfer t = bus.Exchange(frame, kIdReadReplyLength);
  const bool trailing = t.Ok() && !bus.TrailingReply().empty();
  const std::optional<std::int32_t> read = ReplyId(t.reply);
  if (!t.Clean() || trailing || !read || *read != out.census.ids.front()) {
    out.check = LoneCheck::kDisagree;
    return out;
  }
  out.check = LoneCheck::kOk;
  out.id = *read;
  return out;
}

std::string ConfirmedIdWrite::Holds(std::int32_t from, std::int32_t to) const {
  switch (end) {
    case IdWriteEnd::kConfirmed:
      return "the servo now holds ID " + std::to_string(to);
    case IdWriteEnd::kStillOld:
      return "still ID " + std::to_string(from);
    case IdWriteEnd::kOther:
      break;
  }
  if (after.line_problem) {
    return "what it holds is unknown: the line failed while the bus was asked";
  }
  if (after.ids.empty()) {
    return "no servo answers now (IDs 0..31 asked)";
  }
  if (after.ids.size() == 1) {
    return "the servo now holds ID " + std::to_string(after.ids.front());
  }
  return std::to_string(after.ids.size()) + " servos answer now (" + IdListText(after.ids) + ")";
}

ConfirmedIdWrite WriteIdConfirmed(DeviceBus& bus, std::int32_t from, std::int32_t to,
                                  microseconds answer_wait) {
  ConfirmedIdWrite out;
  out.write = WriteId(bus, IndexForId(to));
  if (out.write != IdWriteResult::kOk) {
    // Its answer said nothing sure: the servo may have stored the ID all the same.
    bus.Sleep(kIdWritePause);
  }
  out.after = TakeCensus(bus, answer_wait);
  const std::vector<std::int32_t> only_new{to};
  const std::vector<std::int32_t> only_old{from};
  const bool lone = !out.after.line_problem && out.after.shared.empty();
  if (lone && out.after.ids == only_new) {
    out.end = IdWriteEnd::kConfirmed;
  } else if (lone && out.after.ids == only_old) {
    out.end = IdWriteEnd::kStillOld;
  } else {
    out.end = IdWriteEnd::kOther;
  }
  return out;
}

}  // namespace tunedeck
