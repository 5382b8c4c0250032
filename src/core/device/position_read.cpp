/*
 * Reads a servo's position over a noisy line and trusts it only when two successive readings agree
 * within what the joint could travel between them. Each reading must first pass the checks on
 * length, header and 7-bit data, and have nothing behind it. The same file checks a target against
 * a joint's limits and reads those limits from several servos, keeping the results in step with
 * the IDs asked.
 */
#include "core/device/position_read.h"

#include <cstdlib>

#include "core/device/block_io.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::optional<std::int32_t> SoundPositionAnswer(const Transfer& transfer, const Frame& frame) {
  if (!transfer.Clean() || frame.empty() ||
      transfer.reply.size() != static_cast<std::size_t>(kFreeReplyLength)) {
    return std::nullopt;
  }
  const Reply& r = transfer.reply;
  // The answer begins right behind the echo with the header of the servo asked.
  if (r[frame.size()] != (frame[0] & 0x7F)) {
    return std::nullopt;
  }
  // Each half of a position carries 7 bits, so a set top bit means the byte is not position data.
  if (r[kReplyPositionHiByte] >= 0x80 || r[kReplyPositionLoByte] >= 0x80) {
    return std::nullopt;
  }
  return ReplyPosition(r);
}

bool PositionsAgree(std::int32_t a, std::int32_t b, std::chrono::nanoseconds between) {
  const double seconds = std::chrono::duration<double>(between).count();
  // The allowance is kReadingJitter alone for no elapsed time and grows evenly with the gap, so
  // agreement over a longer gap proves less.
  const double travel = seconds * kTopTravelPerSecond + kReadingJitter;
  return std::abs(a - b) <= travel;
}

std::optional<std::int32_t> ReadPositionOnce(DeviceBus& bus, std::int32_t id,
                                             std::optional<std::int32_t> held_target, bool poll) {
  // A held joint is asked by sending its target again, because the free frame would make it go
  // limp.
  const Frame frame =
      held_target ? PositionFrame(IndexForId(id), *held_target) : FreeFrame(IndexForId(id));
  const Transfer t =
      poll ? bus.Poll(frame, kFreeReplyLength) : bus.Exchange(frame, kFreeReplyLength);
  const std::optional<std::int32_t> position = SoundPositionAnswer(t, frame);
  // Bytes right behind the answer: a second device, or noise that may have touched it too.
  if (!position || !bus.TrailingReply().empty()) {
    return std::nullopt;
  }
  return position;
}

SoundPosition ReadSoundPosition(DeviceBus& bus, std::int32_t id,
                                std::optional<std::int32_t> held_target) {
  SoundPosition out;
  std::optional<std::int32_t> previous;
  Clock::time_point previous_at{};
  bool answered = false;
  bool silent_once = false;
  // Silence twice before any answer ends the loop with kNoAnswer after 2 reads. One silence and
  // then two agreeing readings give kSound after 3.
  while (out.reads < kMaxPositionReads) {
    const Clock::time_point sent = Clock::now();
    const std::optional<std::int32_t> reading = ReadPositionOnce(bus, id, held_target);
    const Clock::time_point at = Clock::now();
    ++out.reads;
    const Transfer& last = bus.Last();
    // Only the echo came back: nobody holds the ID. Asked twice before it counts.
    const bool silent = !last.Ok() && last.received.size() <= bus.LastFrame().size();
    // The wait is skipped when no further read follows, on the second silence or the last read
    // allowed. Otherwise a late answer could be taken for the answer to the next request.
    if (silent && (answered || !silent_once) && out.reads < kMaxPositionReads) {
      bus.Trailing(sent + kLateAnswerWindow);  // its answer, if it comes late, is dropped here
    }
    if (silent && !answered) {
      if (silent_once) {
        out.result = PositionReadResult::kNoAnswer;
        return out;
      }
      silent_once = true;
      previous.reset();
      continue;
    }
    answered = true;
    if (reading && previous && PositionsAgree(*previous, *reading, at - previous_at)) {
      out.result = PositionReadResult::kSound;
      out.position = *reading;
      return out;
    }
    // An unreadable answer or a later silence stores an empty value here, so the two readings that
    // agree must come from reads in a row.
    previous = reading;
    previous_at = at;
  }
  out.result = answered ? PositionReadResult::kUnsound : PositionReadResult::kNoAnswer;
  return out;
}

std::string UnsoundPositionText(std::int32_t id) {
  return "ID " + std::to_string(id) +
         ": its position could not be read soundly (noise on the line?)";
}

TargetLimits TargetLimitsOf(const ParameterValues& values) {
  return {values.LWLIM, values.UPLIM};
}

std::string OutsideLimitsWhy(std::int32_t target, const TargetLimits& limits) {
  // The limits themselves are allowed: with 100 and 900, a target of 100 or 900 gives an empty
  // text, while 99 and 901 are refused.
  if (target < limits.lower) {
    return "below its LIM_R (lower) " + std::to_string(limits.lower);
  }
  if (target > limits.upper) {
    return "above its LIM_L (upper) " + std::to_string(limits.upper);
  }
  return {};
}

std::string TargetRefusal(std::int32_t id, std::int32_t target, const TargetLimits& limits) {
  const std::string why = OutsideLimitsWhy(target, limits);
  if (why.empty()) {
    return {};
  }
  return "ID " + std::to_string(id) + ": " + std::to_string(target) + " is " + why +
         "; nothing sent";
}

JointLimits ReadJointLimits(DeviceBus& bus, const std::vector<std::int32_t>& ids) {
  JointLimits out;
  for (const std::int32_t id : ids) {
    SoundBlockRead read = ReadSoundBlock(bus, IndexForId(id));
    if (read.result == BlockReadResult::kNoAnswer) {
      read = ReadSoundBlock(bus, IndexForId(id));  // absent only after a second ask
    }
    // One unstable block ends the whole read, so the lists then cover only the IDs before it, and
    // the caller must look at this field first.
    if (read.result == BlockReadResult::kUnstable) {
      out.unstable = id;
      return out;
    }
    if (!read.Ok()) {
      out.silent.push_back(id);
      // An empty entry keeps values in step with ids: for 1, 4, 9 with 4 silent, the values of 9
      // are still at index 2.
      out.values.emplace_back();
      continue;
    }
    out.values.push_back(DecodeParameterValues(read.block));
  }
  return out;
}

}  // namespace tunedeck
