#include "core/device/scan.h"

#include <algorithm>
#include <charconv>

#include "core/device/block_io.h"
#include "core/device/lone_servo.h"
#include "core/device/sequences.h"

namespace tunedeck {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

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
  const std::size_t echo = std::min(frame.size(), t.received.size());
  const Bytes answer(t.received.begin() + static_cast<std::ptrdiff_t>(echo), t.received.end());
  const std::size_t due = kStretchReadReplyLength - frame.size();
  const std::string bytes = answer.empty() ? "" : " (" + HexBytes(answer) + ")";
  if (answer.size() < due) {
    return "a short answer of " + std::to_string(answer.size()) + " bytes" + bytes;
  }
  return "a garbled answer" + bytes;
}

}  // namespace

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
    if (code == FindingCode::kNoAnswer) {
      continue;
    }
    ScanFinding f;
    f.id = id;
    const std::optional<std::int32_t> stretch = LiveValue(first, frame);
    if (!behind.empty()) {
      f.shared = true;
      f.why = std::to_string(behind.size()) + " bytes more after its answers";
      result.found.push_back(std::move(f));
      continue;
    }
    if (code || !stretch || first.line_errors != 0) {
      f.shared = true;
      f.why = first.line_errors != 0 ? "line errors (parity/framing) during its answers"
                                     : Shape(first, frame);
      result.found.push_back(std::move(f));
      continue;
    }
    // A second look: two devices answering in turn, or one of them late, show here.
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
    } else if (!stretch_again || *stretch_again != *stretch) {
      f.shared = true;
      f.why = "a second stretch read answered " +
              (stretch_again ? std::to_string(*stretch_again) : Shape(again, frame)) + " after " +
              std::to_string(*stretch);
    } else {
      f.stretch = *stretch;
      f.speed = *speed;
    }
    if (!f.shared && options.blocks) {
      // A block that is kept comes from two reads that agree.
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
    result.found.push_back(std::move(f));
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
