#include "core/device/lone_servo.h"

#include <algorithm>

namespace tunedeck {

namespace {

using std::chrono::microseconds;

// The least an ID asked by the census may take to answer.
constexpr microseconds kCensusAnswerWait{5000};

// What the refusal asks of the user, by the census's use.
std::string Advice(LoneUse use) {
  switch (use) {
    case LoneUse::kIdWrite:
      return "connect the servo to renumber alone";
    case LoneUse::kCommand:
      return "give --id N";
    case LoneUse::kIdRead:
      return "connect one servo alone to read its ID";
  }
  return {};
}

}  // namespace

BusCensus TakeCensus(DeviceBus& bus, microseconds answer_wait, const CensusListen& listen) {
  ScanOptions options;
  // A servo missed here is renamed with the one found: its answer to the ID read meets the
  // other's on the wire and reads as one. So the wait has a floor a busy machine cannot beat.
  options.answer_wait = answer_wait.count() > 0
                            ? answer_wait
                            : std::max(AnswerWaitFor(bus, bus.Port()), kCensusAnswerWait);
  options.listen = listen.span;
  options.listen_id = listen.id;
  const ScanResult scan = ScanBus(bus, options);
  BusCensus census;
  census.line_problem = scan.line_problem;
  census.failed_id = scan.failed_id;
  census.stray = scan.StrayCount();
  for (const ScanFinding& f : scan.found) {
    census.ids.push_back(f.id);
    if (f.shared) {
      census.shared.push_back(f.id);
    }
  }
  std::sort(census.ids.begin(), census.ids.end());
  return census;
}

std::string LoneServo::Problem() const {
  const std::string advice = Advice(use);
  switch (check) {
    case LoneCheck::kOk:
      return {};
    case LoneCheck::kNone:
      return "no servo answers on " + port +
             " (IDs 0..31 asked). Check the power and the "
             "wiring";
    case LoneCheck::kSeveral:
      if (census.ids.size() == 1) {
        // Naming the ID would not tell the two apart.
        return "2 or more servos answer as ID " + IdListText(census.ids) +
               (use == LoneUse::kIdWrite ? ": " + advice
                                         : ". " + SharedIdAdvice(census.ids.front()));
      }
      return ServosAnswerText(census.ids) +
             (census.shared.empty() ? "" : ", some of them two on one ID") + ": " + advice;
    case LoneCheck::kLate:
      if (use == LoneUse::kIdWrite) {
        return "a servo answers late: " + advice;
      }
      if (census.ids.empty()) {
        return "a servo answers, but only late (noise on the line?)";
      }
      return "a servo answers late besides " + IdWordsText(census.ids) + ": " + advice;
    case LoneCheck::kDisagree:
      return "one servo answers as ID " + IdListText(census.ids) +
             ", but the ID read does not name it: " +
             (use == LoneUse::kIdWrite ? advice + " and check the cable"
                                       : std::string("check the cable (noise on the line?)"));
    case LoneCheck::kLine:
      return "the line failed while the bus was asked (at ID " + std::to_string(census.failed_id) +
             "): check the adapter and the wiring";
  }
  return {};
}

bool LoneServo::NeedsId() const {
  if (use == LoneUse::kIdWrite) {
    return false;
  }
  return (check == LoneCheck::kSeveral && census.ids.size() > 1) ||
         (check == LoneCheck::kLate && !census.ids.empty());
}

std::string LoneServo::Code() const {
  if (NeedsId()) {
    return "several-servos";
  }
  if (check == LoneCheck::kNone) {
    return FindingCodeName(FindingCode::kNoAnswer);
  }
  if (check == LoneCheck::kLine && census.line_problem) {
    return FindingCodeName(*census.line_problem);
  }
  return "device-error";
}

LoneServo FindLoneServo(DeviceBus& bus, microseconds answer_wait, LoneUse use) {
  LoneServo out;
  out.use = use;
  out.port = bus.Port();
  if (use == LoneUse::kIdWrite) {
    // An ID write goes to every servo: one that answers 150 ms late is caught only by listening
    // past the last ID.
    out.census = TakeCensus(bus, answer_wait, CensusListen{kLateAnswerListen, std::nullopt});
  } else {
    // Nothing is renamed: a servo missed here leaves its late bytes on the line or spoils the
    // ID read, and is refused all the same. So the scan's own wait will do.
    out.census =
        TakeCensus(bus, answer_wait.count() > 0 ? answer_wait : AnswerWaitFor(bus, bus.Port()));
  }
  if (out.census.line_problem) {
    out.check = LoneCheck::kLine;
    return out;
  }
  if (out.census.ids.size() > 1 || !out.census.shared.empty()) {
    out.check = LoneCheck::kSeveral;
    return out;
  }
  // A servo alone that answers only past the census's wait (a slow device, the receive time-out
  // raised for it) leaves nothing but late bytes: the ID read, which has the whole time-out,
  // names it, and a read addressed to it must answer within that time-out too. Before an ID
  // write no servo may answer late.
  const bool slow_alone =
      use != LoneUse::kIdWrite && out.census.ids.empty() && out.census.stray > 0;
  if (out.census.stray > 0 && !slow_alone) {
    out.check = LoneCheck::kLate;
    return out;
  }
  if (out.census.ids.empty() && !slow_alone) {
    out.check = LoneCheck::kNone;
    return out;
  }
  const Frame frame = IdReadFrame();
  const Transfer t = bus.Exchange(frame, kIdReadReplyLength);
  if (t.discarded > 0 && !slow_alone) {
    // Bytes still came after the census: a late answer.
    out.census.stray += t.discarded;
    out.check = LoneCheck::kLate;
    return out;
  }
  const bool trailing = t.Ok() && !bus.TrailingReply().empty();
  const std::optional<std::int32_t> read = ReplyId(t.reply);
  if (slow_alone) {
    const IdAsk ask = read ? AskId(bus, *read, kWholeTimeOut) : IdAsk{};
    if (!t.Clean() || trailing || !read || !ask.Answered() || ask.code || !ask.OwnHeader()) {
      out.check = LoneCheck::kLate;
      return out;
    }
    out.census.ids = {*read};
  } else if (!t.Clean() || trailing || !read || *read != out.census.ids.front()) {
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
  const std::string late = after.stray > 0 ? ", and a servo answers late" : "";
  if (after.ids.empty()) {
    return "no servo answers now (IDs 0..31 asked)" + late;
  }
  if (after.ids.size() == 1) {
    return (after.shared.empty() ? "the servo now holds ID " : "2 or more servos answer as ID ") +
           std::to_string(after.ids.front()) + (after.shared.empty() ? "" : " now") + late;
  }
  return std::to_string(after.ids.size()) + " servos answer now (" + IdListText(after.ids) + ")" +
         late;
}

ConfirmedIdWrite WriteIdConfirmed(DeviceBus& bus, std::int32_t from, std::int32_t to,
                                  microseconds answer_wait) {
  ConfirmedIdWrite out;
  out.write = WriteId(bus, IndexForId(to));
  if (out.write != IdWriteResult::kOk) {
    // Its answer said nothing sure: the servo may have stored the ID all the same. An answer
    // that is only late is waited out, so the census does not take it for another servo's.
    bus.Sleep(kIdWritePause);
    ListenLine(bus, kLateAnswerListen);
  } else {
    // Bytes behind its answer came in the pause: the write's, not a late answer to the census.
    bus.Trailing(std::chrono::steady_clock::now());
  }
  // A second servo that took the ID too and answers late shows only after the new ID's answer.
  out.after = TakeCensus(bus, answer_wait, CensusListen{kLateAnswerListen, to});
  const std::vector<std::int32_t> only_new{to};
  const std::vector<std::int32_t> only_old{from};
  const bool lone = !out.after.line_problem && out.after.shared.empty() && out.after.stray == 0;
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
