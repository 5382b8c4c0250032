#include "core/device/scan.h"

#include <algorithm>
#include <charconv>

#include "core/device/block_io.h"
#include "core/device/id_list.h"
#include "core/device/sequences.h"

namespace tunedeck {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

// An adapter without a latency timer still hands bytes over in USB frames, and the reading
// thread must be woken: a margin for both.
constexpr microseconds kUnknownAdapterLatency{2000};
// Character times an answer may take to begin: the device's turn-around on a loaded bus.
constexpr int kTurnaroundCharacters = 4;
// The longest a silent ID's line is waited out: the receive time-out of every exchange.
constexpr microseconds kLongestWaitOut{100000};

// The bytes after the echo.
Bytes AnswerBytes(const Transfer& t, const Frame& frame) {
  const std::size_t echo = std::min(frame.size(), t.received.size());
  return Bytes(t.received.begin() + static_cast<std::ptrdiff_t>(echo), t.received.end());
}

// Bytes that still come after a time-out are the answer's, late: taken off the line before the
// next frame goes out.
Bytes WaitOut(DeviceBus& bus, microseconds answer_wait) {
  return ListenLine(bus, std::min(answer_wait, kLongestWaitOut));
}

// A live value as the device sent it: the header of the frame's class and ID, its sub-command,
// a 7-bit value.
std::optional<std::int32_t> LiveValue(const Transfer& t, const Frame& frame) {
  if (!t.Ok()) {
    return std::nullopt;
  }
  const Reply& r = t.reply;
  const std::size_t at = frame.size();
  if (r[at] != (frame[0] & 0x7F) || r[at + 1] != frame[1] || r[at + 2] > 0x7F) {
    return std::nullopt;
  }
  return r[at + 2];
}

// What an answer that no lone device would give looked like.
std::string Shape(const Transfer& t, const Frame& frame) {
  const Bytes answer = AnswerBytes(t, frame);
  const std::size_t due = kStretchReadReplyLength - frame.size();
  const std::string bytes = answer.empty() ? "" : " (" + HexBytes(answer) + ")";
  if (answer.size() < due) {
    return "a short answer of " + std::to_string(answer.size()) + " bytes" + bytes;
  }
  return "a garbled answer" + bytes;
}

// A second look at an ID that answered well once: two devices answering in turn, or one of
// them late, show here. Keeps the live values, or says why two devices may share the ID.
void SecondLook(DeviceBus& bus, std::int32_t index, std::int32_t stretch, ScanFinding& f) {
  const Frame frame = StretchReadFrame(index);
  const Frame speed_frame = SpeedReadFrame(index);
  // The servo has answered once: from here it has the whole receive time-out, so a slow
  // answer is not taken for a second device.
  const Transfer speed_read = bus.Exchange(speed_frame, kSpeedReadReplyLength);
  const std::optional<std::int32_t> speed = LiveValue(speed_read, speed_frame);
  const Transfer again = bus.Exchange(frame, kStretchReadReplyLength);
  const std::optional<std::int32_t> stretch_again = LiveValue(again, frame);
  if (speed_read.discarded > 0 || again.discarded > 0) {
    f.shared = true;
    f.why = std::to_string(speed_read.discarded > 0 ? speed_read.discarded : again.discarded) +
            " bytes more after an answer of " + std::to_string(kStretchReadReplyLength - 2) +
            " bytes";
  } else if (!speed) {
    f.shared = true;
    f.why = "the speed read: " + Shape(speed_read, speed_frame);
  } else if (!stretch_again || *stretch_again != stretch) {
    f.shared = true;
    f.why = "a second stretch read answered " +
            (stretch_again ? std::to_string(*stretch_again) : Shape(again, frame)) + " after " +
            std::to_string(stretch);
  } else {
    f.stretch = stretch;
    f.speed = *speed;
  }
}

// A block that is kept comes from two reads that agree.
void ReadBlockInto(DeviceBus& bus, std::int32_t index, ScanFinding& f) {
  const SoundBlockRead read = ReadSoundBlock(bus, index);
  if (read.result == BlockReadResult::kUnstable) {
    f.block_error = kUnstableBlockRead;
  } else if (!read.Ok()) {
    f.block_error = "the block read failed: no answer";
  } else if (FirstNonDigitByte(read.block)) {
    f.block_error = "the block read came back with bytes above 0F";
  } else {
    f.block = read.block;
  }
}

}  // namespace

Bytes ListenLine(DeviceBus& bus, microseconds span) {
  const auto until = Clock::now() + span;
  Bytes heard;
  while (Clock::now() < until) {
    const Bytes more = bus.Trailing(until);
    heard.insert(heard.end(), more.begin(), more.end());
  }
  return heard;
}

microseconds AnswerWaitFor(const DeviceBus& bus, const std::string& path) {
  const std::optional<int> timer = AdapterLatencyTimer(path);
  const microseconds latency =
      timer ? microseconds(std::max(*timer, 1) * 1000) : kUnknownAdapterLatency;
  return duration_cast<microseconds>(kTurnaroundCharacters * bus.CharacterTime()) + latency;
}

bool IdAsk::OwnHeader() const {
  const Bytes answer = AnswerBytes(transfer, frame);
  return !answer.empty() && answer[0] == (frame[0] & 0x7F);
}

IdAsk AskId(DeviceBus& bus, std::int32_t id, microseconds answer_wait) {
  IdAsk out;
  out.frame = StretchReadFrame(IndexForId(id));
  const Frame& frame = out.frame;
  const std::uint8_t own_header = frame[0] & 0x7F;
  const std::size_t answer_length = kStretchReadReplyLength - frame.size();
  microseconds wait = answer_wait;
  // Bytes that come when no answer of this ID is due: the rest of its own answer, late (the
  // servo is there but slow, a busy machine: it gets the whole receive time-out), or stray.
  bool slow = false;
  std::size_t tail_due = 0;  // bytes of its own answer still to come
  const auto late = [&](const Bytes& bytes) {
    std::size_t at = std::min(tail_due, bytes.size());
    tail_due -= at;
    if (at < bytes.size() && bytes[at] == own_header) {
      slow = true;
      const std::size_t came = bytes.size() - at;
      tail_due = came < answer_length ? answer_length - came : 0;
      at = bytes.size();
    }
    out.stray += bytes.size() - at;
  };
  bool echo_retried = false;
  bool silent_again = false;
  bool garbled_again = false;
  for (;;) {
    out.transfer = bus.Exchange(frame, kStretchReadReplyLength, wait);
    ++out.asks;
    late(out.transfer.dropped);
    out.code = ClassifyExchange(out.transfer, frame);
    if (out.LineFailed()) {
      // One lost echo (noise, a busy machine) is no verdict; two in a row are.
      if (echo_retried) {
        return out;
      }
      echo_retried = true;
      if (out.transfer.result == TransferResult::kEchoMismatch) {
        late(out.transfer.received);  // other bytes came before the echo
        late(WaitOut(bus, answer_wait));
      } else {
        // The echo and its answer may still come, late (a machine that stalled): waited out as
        // long as an exchange waits, and no stray.
        WaitOut(bus, kLongestWaitOut);
      }
      continue;
    }
    // An answer under another servo's header is a late answer to an earlier frame (or noise),
    // not this ID's.
    const Bytes answer = AnswerBytes(out.transfer, frame);
    const bool foreign = !answer.empty() && answer[0] != own_header;
    if (foreign) {
      out.code = FindingCode::kGarbledAnswer;
      out.stray += answer.size();
    }
    const bool silent = out.code == FindingCode::kNoAnswer;
    const bool timed_out = silent || (out.code == FindingCode::kShortAnswer && !foreign);
    const bool doubtful_answer =
        out.code == FindingCode::kGarbledAnswer || out.transfer.line_errors != 0;
    if (timed_out && !silent) {
      // Its own header came in time, the rest did not.
      slow = true;
      tail_due = answer_length - answer.size();
    }
    if (timed_out || doubtful_answer) {
      const Bytes after = WaitOut(bus, answer_wait);
      // After its own garbled answer, what comes is a second servo's on the ID; after silence,
      // another header or part of its own answer, it is late.
      if (timed_out || foreign) {
        late(after);
      }
    }
    if (slow) {
      wait = kWholeTimeOut;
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

std::size_t ScanResult::StrayCount() const {
  std::size_t count = 0;
  for (const StrayBytes& s : stray) {
    count += s.count;
  }
  return count;
}

std::string ScanResult::StopText(const std::string& port) const {
  if (!line_problem) {
    return {};
  }
  return "the scan stopped at ID " + std::to_string(failed_id) +
         (port.empty() ? "" : " on " + port) + ": " + FindingCodeName(*line_problem);
}

std::string ScanResult::StrayText() const {
  const std::size_t count = StrayCount();
  if (count == 0) {
    return {};
  }
  std::vector<std::int32_t> ids;
  bool after = false;
  for (const StrayBytes& s : stray) {
    if (s.id < 0) {
      after = true;
    } else if (ids.empty() || ids.back() != s.id) {
      ids.push_back(s.id);
    }
  }
  std::string where;
  if (!ids.empty()) {
    where = "while " + IdWordsText(ids) + (ids.size() == 1 ? " was" : " were") + " asked";
  }
  if (after) {
    where += (where.empty() ? "" : " and ") + std::string("after the last ID");
  }
  return std::to_string(count) + (count == 1 ? " byte" : " bytes") +
         " that no servo asked sends came " + where +
         " (a servo answering late, or noise); they name no servo";
}

microseconds DefaultAnswerWait(const DeviceBus& bus, const std::string& path) {
  return AnswerWaitFor(bus, path);
}

ScanResult ScanBus(DeviceBus& bus, const ScanOptions& options) {
  const auto start = Clock::now();
  ScanResult result;
  std::vector<std::int32_t> ids = options.ids;
  if (ids.empty()) {
    for (std::int32_t id = 0; id <= kMaxId; ++id) {
      ids.push_back(id);
    }
  }
  const microseconds wait =
      options.answer_wait.count() > 0 ? options.answer_wait : DefaultAnswerWait(bus, bus.Port());
  result.answer_wait = wait;
  const auto stray = [&result](std::int32_t id, std::size_t count) {
    if (count > 0) {
      result.stray.push_back({id, count});
    }
  };
  for (const std::int32_t id : ids) {
    if (options.stopped && options.stopped()) {
      result.stopped = true;
      break;
    }
    const std::int32_t index = IndexForId(id);
    const Frame frame = StretchReadFrame(index);
    // Silence is asked twice, and a late answer waited out, before an ID counts as absent.
    const IdAsk ask = AskId(bus, id, wait);
    const Transfer& first = ask.transfer;
    ++result.asked;
    stray(id, ask.stray);
    const std::optional<FindingCode> code = ask.code;
    if (ask.LineFailed()) {
      result.line_problem = code;
      result.failed_id = id;
      break;
    }
    // A second servo on the ID answers a byte behind the first: right behind the answer.
    const Bytes behind = first.Ok() ? bus.TrailingReply() : Bytes{};
    if (options.on_id) {
      options.on_id(id, result.asked, ids.size());
    }
    if (!ask.Answered()) {
      continue;
    }
    // Only the ID's own answer header names it; anything else is stray.
    if (!ask.OwnHeader()) {
      stray(id, behind.size());
      continue;
    }
    ScanFinding f;
    f.id = id;
    const std::optional<std::int32_t> stretch = LiveValue(first, frame);
    if (!behind.empty()) {
      f.shared = true;
      f.why = std::to_string(behind.size()) + " bytes more after its answers";
    } else if (code || !stretch || first.line_errors != 0) {
      f.shared = true;
      f.why = first.line_errors != 0 ? "line errors (parity/framing) during its answers"
                                     : Shape(first, frame);
    } else {
      SecondLook(bus, index, *stretch, f);
      if (!f.shared && options.blocks) {
        ReadBlockInto(bus, index, f);
      }
    }
    if (options.listen.count() > 0 && options.listen_id == id && !f.shared) {
      // A second servo on this ID that answers late shows only after a while.
      const std::size_t late = ListenLine(bus, options.listen).size();
      if (late > 0) {
        f.shared = true;
        f.why = std::to_string(late) + " bytes came late after its answers (" +
                std::to_string(duration_cast<std::chrono::milliseconds>(options.listen).count()) +
                " ms listened)";
      }
    }
    result.found.push_back(std::move(f));
  }
  if (options.listen.count() > 0 && !options.listen_id && !result.line_problem && !result.stopped) {
    // Past the last ID, an answer that comes late can land nowhere else.
    stray(-1, ListenLine(bus, options.listen).size());
  }
  result.elapsed = duration_cast<microseconds>(Clock::now() - start);
  return result;
}

std::optional<std::vector<std::int32_t>> ParseIdRange(std::string_view text, std::string& error) {
  std::vector<bool> in(kMaxId + 1, false);
  const auto number = [&](std::string_view s) -> std::optional<std::int32_t> {
    std::int32_t n = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < 0 || n > kMaxId) {
      return std::nullopt;
    }
    return n;
  };
  if (text.empty()) {
    error = "an empty ID range";
    return std::nullopt;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view item =
        text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
    const std::size_t dash = item.find('-');
    const std::optional<std::int32_t> lo = number(item.substr(0, dash));
    const std::optional<std::int32_t> hi =
        dash == std::string_view::npos ? lo : number(item.substr(dash + 1));
    if (!lo || !hi || *lo > *hi) {
      error = "not an ID range of 0..31: \"" + std::string(item) +
              "\" (write it as 0-31, 1,4,9 or 3-5,9)";
      return std::nullopt;
    }
    for (std::int32_t id = *lo; id <= *hi; ++id) {
      // A servo named twice is a slip in the list, not a wish to ask it twice.
      if (in[static_cast<std::size_t>(id)]) {
        error = "ID " + std::to_string(id) + " is given twice in \"" + std::string(text) + "\"";
        return std::nullopt;
      }
      in[static_cast<std::size_t>(id)] = true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    pos = comma + 1;
  }
  std::vector<std::int32_t> ids;
  for (std::int32_t id = 0; id <= kMaxId; ++id) {
    if (in[static_cast<std::size_t>(id)]) {
      ids.push_back(id);
    }
  }
  return ids;
}

std::string SharedIdAdvice(std::int32_t id) {
  const std::string n = std::to_string(id);
  return "To separate them, disconnect every servo but one of ID " + n +
         ", give it a free ID with `tunedeck-cli id --set NEW` (with it alone on the line), "
         "reconnect the others and scan again.";
}

std::string EmptyBusAdvice() {
  return "Nothing answered. Check the servos' power, the wiring and the adapter, and the IDs "
         "asked; `tunedeck-cli doctor` checks the port, the adapter's echo, the ID read and the "
         "adapter's latency.";
}

ScanLook ScanForDoctor(DeviceBus& bus) {
  const ScanResult result = ScanBus(bus, ScanOptions{});
  ScanLook look;
  look.line_failed = result.line_problem.has_value();
  for (const ScanFinding& f : result.found) {
    look.found.push_back({f.id, f.shared, f.why, f.shared ? SharedIdAdvice(f.id) : std::string()});
  }
  return look;
}

}  // namespace tunedeck
