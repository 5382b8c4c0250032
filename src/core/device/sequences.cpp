/*
 * Turns the protocol's frames into device operations: finding an ID, reading live values, moving a
 * joint and rewriting the parameter block. The small functions exchange one frame each and turn
 * the reply into a value, an empty optional or a success flag. The block changes are built on
 * ReadModifyWrite, which reads, lets a callback edit a copy, asks the hook and only then writes.
 * ProgramSequence and the offset functions supply those callbacks and translate the outcome.
 * Nothing is remembered between calls, so each change starts from a fresh read of the device.
 */
#include "core/device/sequences.h"

#include <algorithm>
#include <cstdio>

#include "core/device/block_io.h"
#include "core/device/position_read.h"
#include "core/doctor/diagnosis.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// Judges by length alone: one byte too few or too many counts as no answer, and the content is not
// looked at.
bool Answered(const Transfer& t, std::int32_t reply_length) {
  return t.reply.size() == static_cast<std::size_t>(reply_length);
}

std::optional<std::int32_t> ReadLive(DeviceBus& bus, const Frame& frame,
                                     std::int32_t reply_length) {
  const std::optional<std::int32_t> value = ReplyLiveValue(bus.Exchange(frame, reply_length).reply);
  if (!value) {
    return std::nullopt;
  }
  // The clamp hides an out-of-range answer: a decoded 0 comes back as 1, so callers cannot tell it
  // from a real 1. An empty result means only that the reply did not decode.
  return ranges::kStretch.Clamp(*value);
}

}  // namespace

// Neither looks for trailing bytes nor confirms the ID with a second read; DetectSingleId does
// both.
std::optional<std::int32_t> DetectId(DeviceBus& bus) {
  return ReplyId(bus.Exchange(IdReadFrame(), kIdReadReplyLength).reply);
}

IdDetection ReadIdAnswer(DeviceBus& bus, std::chrono::milliseconds settle) {
  IdDetection out;
  const Frame frame = IdReadFrame();
  const Transfer t = bus.Exchange(frame, kIdReadReplyLength);
  // The deadline is taken after the exchange returns, so `settle` counts from the end of the
  // answer. A failed exchange skips the wait and is judged with no extra bytes.
  const Bytes extra = t.Ok() ? bus.Trailing(std::chrono::steady_clock::now() + settle) : Bytes{};
  if (const std::optional<Finding> f =
          ExchangeFinding("ID read", frame, kIdReadReplyLength, t, extra)) {
    // Findings without a case of their own are reported as kNoAnswer, so a new finding code that
    // means something else needs a case here.
    switch (f->code) {
      case FindingCode::kLongAnswer:
        out.check = IdCheck::kTwoDevices;
        break;
      case FindingCode::kGarbledAnswer:
      case FindingCode::kShortAnswer:
      case FindingCode::kLineErrors:
        out.check = IdCheck::kGarbled;
        break;
      default:
        out.check = IdCheck::kNoAnswer;
        break;
    }
    return out;
  }
  // An answer can pass the exchange checks and still not decode to an ID; `id` then keeps its -1.
  const std::optional<std::int32_t> id = ReplyId(t.reply);
  if (!id) {
    out.check = IdCheck::kGarbled;
    return out;
  }
  out.check = IdCheck::kOk;
  out.id = *id;
  return out;
}

IdDetection DetectSingleId(DeviceBus& bus, std::chrono::milliseconds settle) {
  IdDetection out = ReadIdAnswer(bus, settle);
  // Any byte gives an ID; only the device that holds it answers a read addressed to it.
  if (out.Ok() && !ReadStretch(bus, IndexForId(out.id))) {
    out.check = IdCheck::kGarbled;
    // ReadIdAnswer has already filled the ID, so it is cleared to keep the rule that `id` is valid
    // only with kOk.
    out.id = -1;
  }
  return out;
}

IdWriteResult WriteId(DeviceBus& bus, std::int32_t selected_index) {
  const Transfer t = bus.Exchange(IdWriteFrame(selected_index), kIdWriteReplyLength);
  // Length is tested before content, so a cut-off reply is kNoAnswer and kNotConfirmed is left for
  // replies of full length. Both return at once, without the pause.
  if (!Answered(t, kIdWriteReplyLength)) {
    return IdWriteResult::kNoAnswer;
  }
  if (!IdWriteConfirmed(t.reply)) {
    return IdWriteResult::kNotConfirmed;
  }
  bus.Sleep(kIdWritePause);
  return IdWriteResult::kOk;
}

std::optional<std::int32_t> ReadStretch(DeviceBus& bus, std::int32_t selected_index) {
  return ReadLive(bus, StretchReadFrame(selected_index), kStretchReadReplyLength);
}

std::optional<std::int32_t> ReadSpeed(DeviceBus& bus, std::int32_t selected_index) {
  return ReadLive(bus, SpeedReadFrame(selected_index), kSpeedReadReplyLength);
}

std::optional<std::int32_t> ReadPosition(DeviceBus& bus, std::int32_t selected_index) {
  return ReplyPosition(bus.Exchange(FreeFrame(selected_index), kFreeReplyLength).reply);
}

std::optional<std::int32_t> SamplePosition(DeviceBus& bus, std::int32_t selected_index) {
  const Frame frame = FreeFrame(selected_index);
  // The poll has to come first, because TrailingReply is asked about what followed its answer. It
  // is consulted only once the answer itself was sound.
  const std::optional<std::int32_t> position =
      SoundPositionAnswer(bus.Poll(frame, kFreeReplyLength), frame);
  if (!position || !bus.TrailingReply().empty()) {
    return std::nullopt;
  }
  return position;
}

std::int32_t MoveBarPosition(std::int32_t position) {
  // Integer division drops the last digit before the clamp: 7509 gives 750 and then 7500, while
  // 3499 gives 349, is raised to 350 and ends as 3500.
  return ranges::kMove.Clamp(position / 10) * 10;
}

// The position comes last because its frame makes the joint go limp: a failed stretch or speed
// read returns before that happens. One failure discards the values already read.
std::optional<ReadBacks> ReadAllBack(DeviceBus& bus, std::int32_t selected_index,
                                     PositionReadBack position) {
  ReadBacks r;
  const auto stretch = ReadStretch(bus, selected_index);
  if (!stretch) {
    return std::nullopt;
  }
  r.stretch = *stretch;
  const auto speed = ReadSpeed(bus, selected_index);
  if (!speed) {
    return std::nullopt;
  }
  r.speed = *speed;
  // With kSkip a successful result still has an empty position, so emptiness there is no sign of
  // failure.
  if (position == PositionReadBack::kFreeFrame) {
    r.position = ReadPosition(bus, selected_index);
    if (!r.position) {
      return std::nullopt;
    }
  }
  return r;
}

std::optional<ParameterBlock> ReadBlock(DeviceBus& bus, std::int32_t selected_index) {
  return ReplyBlock(bus.Exchange(BlockReadFrame(selected_index), kBlockReadReplyLength).reply);
}

std::optional<std::size_t> FirstNonDigitByte(const ParameterBlock& block) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    // 0x0F passes and 0x10 is the lowest value reported. The result is an index, so a bad first
    // byte gives 0, which is still a set optional.
    if (block[i] > 0x0F) {
      return i;
    }
  }
  return std::nullopt;
}

// True means a reply of the right length came, not that the device holds these bytes;
// CompareBlocks can check that against a later read.
bool WriteBlock(DeviceBus& bus, std::int32_t selected_index, const ParameterBlock& block) {
  return Answered(bus.Exchange(BlockWriteFrame(selected_index, block), kBlockWriteReplyLength),
                  kBlockWriteReplyLength);
}

const char* RmwResultName(RmwResult result) {
  // There is no default case, so compilers can warn about an enumerator without a name. The return
  // after the switch covers values outside the enum.
  switch (result) {
    case RmwResult::kOk:
      return "ok";
    case RmwResult::kReadFailed:
      return "block read failed";
    case RmwResult::kRefused:
      return "write refused";
    case RmwResult::kWriteFailed:
      return "block write failed";
  }
  return "block read failed";
}

RmwOutcome ReadModifyWrite(DeviceBus& bus, std::int32_t selected_index,
                           const std::function<void(ParameterBlock&)>& modify,
                           const BlockWriteHook& hook, std::string_view operation, bool sound_only,
                           std::int32_t max_reads) {
  RmwOutcome out;
  const SoundBlockRead sound = ReadSoundBlock(bus, selected_index, max_reads);
  if (!sound.Ok()) {
    out.result = RmwResult::kReadFailed;
    out.unstable = sound.result == BlockReadResult::kUnstable;
    if (out.unstable) {
      out.read_problem = kUnstableBlockRead;
    }
    return out;
  }
  const std::optional<ParameterBlock> block = sound.block;
  // The result is still the initial kReadFailed, so this exit only adds the reason. A byte 5
  // holding 9A is reported by that index and value, and neither block is copied to the outcome.
  if (const std::optional<std::size_t> bad =
          sound_only ? FirstNonDigitByte(*block) : std::nullopt) {
    char what[96];
    std::snprintf(what, sizeof what,
                  "the block read answered byte %zu as %02X, which no device sends", *bad,
                  (*block)[*bad]);
    out.read_problem = what;
    return out;
  }
  // `modify` edits only the second copy, so the hook and the caller can compare before and after.
  // It runs ahead of the hook, and ChangeOffset depends on that order.
  out.read = *block;
  out.written = *block;
  if (modify) {
    modify(out.written);
  }
  // The pending write refers to blocks inside `out`, so a hook that wants to keep them must copy
  // them during the call.
  if (hook &&
      !hook(PendingBlockWrite{operation, selected_index, bus.Port(), out.read, out.written})) {
    out.result = RmwResult::kRefused;
    return out;
  }
  // kWriteFailed means no full answer came; it does not prove that the device kept its old block.
  out.result =
      WriteBlock(bus, selected_index, out.written) ? RmwResult::kOk : RmwResult::kWriteFailed;
  return out;
}

const char* ProgramStepName(ProgramStep step) {
  switch (step) {
    case ProgramStep::kDone:
      return "done";
    case ProgramStep::kDetect:
      return "ID detection";
    case ProgramStep::kReadBack:
      return "read-back of the live values";
    case ProgramStep::kRead:
      return "block read";
    case ProgramStep::kRefused:
      return "write refused";
    case ProgramStep::kWrite:
      return "block write";
  }
  return "ID detection";
}

ProgramOutcome ProgramSequence(DeviceBus& bus, std::optional<std::int32_t> id,
                               const std::function<void(ParameterBlock&)>& modify,
                               const BlockWriteHook& hook, std::string_view operation,
                               bool sound_only, PositionReadBack position) {
  ProgramOutcome out;
  // An ID passed in is taken without detection; the read-backs below are the first exchange that
  // shows whether it answers.
  if (!id) {
    id = DetectId(bus);
    if (!id) {
      out.failed_at = ProgramStep::kDetect;
      return out;
    }
  }
  out.id = *id;
  // Read and write go to this one ID, whatever else happens meanwhile.
  const std::int32_t index = IndexForId(*id);
  // These reads come before the block is touched, so a device that fails to answer them ends the
  // sequence with nothing written.
  out.read_backs = ReadAllBack(bus, index, position);
  if (!out.read_backs) {
    out.failed_at = ProgramStep::kReadBack;
    return out;
  }
  out.rmw = ReadModifyWrite(bus, index, modify, hook, operation, sound_only);
  // Each result needs its case: without one, `failed_at` would keep its initial kDetect and blame
  // the wrong step.
  switch (out.rmw.result) {
    case RmwResult::kOk:
      out.failed_at = ProgramStep::kDone;
      break;
    case RmwResult::kReadFailed:
      out.failed_at = ProgramStep::kRead;
      break;
    case RmwResult::kRefused:
      out.failed_at = ProgramStep::kRefused;
      break;
    case RmwResult::kWriteFailed:
      out.failed_at = ProgramStep::kWrite;
      break;
  }
  return out;
}

std::function<void(ParameterBlock&)> EncodeValues(const ParameterValues& values) {
  // The values are captured by copy, so the returned function may outlive the caller's object.
  return [values](ParameterBlock& block) { EncodeParameterValues(values, block); };
}

std::int32_t SteppedOffsetBy(std::int32_t offset, std::int64_t steps) {
  // Each press moves by one and stops at the range's far end; from outside, never away from it.
  if (steps > 0 && offset < ranges::kOffset.max) {
    // The sum is limited in 64 bits before it is narrowed. From 205, ten steps up give 215 and are
    // held to 210; from 90, three up give 93, while three down skip both branches and leave 90.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(offset) + steps, ranges::kOffset.max));
  }
  if (steps < 0 && offset > ranges::kOffset.min) {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(offset) + steps, ranges::kOffset.min));
  }
  return offset;
}

std::int32_t SteppedOffset(std::int32_t offset, bool up) {
  if (up) {
    return offset < ranges::kOffset.max ? offset + 1 : offset;
  }
  return offset > ranges::kOffset.min ? offset - 1 : offset;
}

namespace {

OffsetOutcome OffsetWrite(DeviceBus& bus, std::int32_t selected_index,
                          const std::function<std::int32_t(std::int32_t)>& next,
                          const BlockWriteHook& hook, std::int32_t max_reads) {
  OffsetOutcome out;
  out.rmw = ReadModifyWrite(
      bus, selected_index,
      [&](ParameterBlock& block) {
        // `stored` and `value` are filled only when this callback runs, so both stay 0 after a
        // failed read.
        out.stored = BlockOffset(block);
        const std::int32_t value = next(out.stored);
        // A step that leaves the value writes the bytes back exactly as read.
        if (value != out.stored) {
          SetBlockOffset(block, value);
        }
        // Decoded from the block again, so the outcome reports what the bytes carry and not what
        // was asked for.
        out.value = BlockOffset(block);
      },
      hook, "offset", false, max_reads);
  // The pause follows every outcome, a failed read or a refusal included.
  bus.Sleep(kOffsetWritePause);
  return out;
}

}  // namespace

OffsetOutcome StepOffset(DeviceBus& bus, std::int32_t selected_index, bool up,
                         const BlockWriteHook& hook, std::int32_t max_reads) {
  return OffsetWrite(
      bus, selected_index, [up](std::int32_t stored) { return SteppedOffset(stored, up); }, hook,
      max_reads);
}

OffsetOutcome WriteOffset(DeviceBus& bus, std::int32_t selected_index, std::int32_t value,
                          const BlockWriteHook& hook, std::int32_t max_reads) {
  // A typed 300 becomes 210 here; the callback then ignores the stored offset.
  const std::int32_t held = ranges::kOffset.Clamp(value);
  return OffsetWrite(
      bus, selected_index, [held](std::int32_t) { return held; }, hook, max_reads);
}

std::string OffsetRequest::Text() const {
  if (value) {
    return std::to_string(*value);
  }
  // The sign is added by hand because to_string writes no plus; zero steps read "+0".
  return (steps < 0 ? "-" : "+") + std::to_string(steps < 0 ? -steps : steps);
}

std::optional<std::string> OffsetRequestProblem(const OffsetRequest& request) {
  const std::string range =
      std::to_string(ranges::kOffset.min) + ".." + std::to_string(ranges::kOffset.max);
  if (request.value) {
    if (*request.value == ranges::kOffset.Clamp(*request.value)) {
      return std::nullopt;
    }
    return "offset " + request.Text() + " is outside " + range;
  }
  // The width is 210 - 100 = 110. Exactly 110 presses pass, since they fit from one end to the
  // other; 111 fit from nowhere.
  const std::int64_t width = ranges::kOffset.max - ranges::kOffset.min;
  if (request.steps >= -width && request.steps <= width) {
    return std::nullopt;
  }
  // Asking the device would only tell which end it leaves by.
  return "offset " + request.Text() + " would leave " + range + " from any offset (" +
         std::to_string(width) + " steps at most)";
}

OffsetChange ChangeOffset(DeviceBus& bus, std::int32_t selected_index, const OffsetRequest& request,
                          const BlockWriteHook& hook) {
  OffsetChange out;
  out.rmw = ReadModifyWrite(
      bus, selected_index,
      [&](ParameterBlock& block) {
        out.before = BlockOffset(block);
        // A typed value is taken as given, without the clamp WriteOffset applies, while presses
        // are already limited to the range.
        out.after = request.value ? *request.value : SteppedOffsetBy(out.before, request.steps);
        const bool inside = out.before == ranges::kOffset.Clamp(out.before);
        // The unlimited sum is needed to notice an overshoot: 205 plus 10 lands on 215, though
        // `after` says 210. A stored offset outside the range is exempt, so presses can bring it
        // back.
        const std::int64_t landing = out.before + request.steps;
        if (!request.value && inside &&
            (landing < ranges::kOffset.min || landing > ranges::kOffset.max)) {
          out.leaves = "offset " + request.Text() + " from " + std::to_string(out.before) +
                       " would leave " + std::to_string(ranges::kOffset.min) + ".." +
                       std::to_string(ranges::kOffset.max);
        }
        out.unchanged = !request.value && out.after == out.before;
        if (out.after != out.before) {
          SetBlockOffset(block, out.after);
        }
      },
      [&](const PendingBlockWrite& write) {
        // Nothing to store, or presses past the range: no write, and no snapshot.
        if (out.leaves || out.unchanged) {
          return false;
        }
        return !hook || hook(write);
      },
      "offset", true);
  return out;
}

LiveOutcome SendPosition(DeviceBus& bus, std::int32_t selected_index, std::int32_t target) {
  LiveOutcome out;
  // A value already rounded by MoveBarPosition passes through unchanged. It is reported even when
  // no answer comes.
  out.value = ranges::kMove.Clamp(target / 10) * 10;
  out.ok = Answered(bus.Exchange(PositionFrame(selected_index, out.value), kPositionReplyLength),
                    kPositionReplyLength);
  return out;
}

LiveOutcome WriteStretch(DeviceBus& bus, std::int32_t selected_index, std::int32_t stretch) {
  LiveOutcome out;
  out.value = ranges::kStretch.Clamp(stretch);
  out.ok =
      Answered(bus.Exchange(StretchWriteFrame(selected_index, out.value), kStretchWriteReplyLength),
               kStretchWriteReplyLength);
  return out;
}

LiveOutcome WriteSpeed(DeviceBus& bus, std::int32_t selected_index, std::int32_t speed) {
  LiveOutcome out;
  // Speed is held to the stretch range, so changing ranges::kStretch changes both.
  out.value = ranges::kStretch.Clamp(speed);
  out.ok =
      Answered(bus.Exchange(SpeedWriteFrame(selected_index, out.value), kSpeedWriteReplyLength),
               kSpeedWriteReplyLength);
  return out;
}

// Differences come in ascending byte order; an empty list means the blocks are equal.
std::vector<BlockDifference> CompareBlocks(const ParameterBlock& wrote,
                                           const ParameterBlock& read) {
  std::vector<BlockDifference> out;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    if (wrote[i] != read[i]) {
      out.push_back({i, wrote[i], read[i]});
    }
  }
  return out;
}

std::string DifferencesText(const std::vector<BlockDifference>& diffs) {
  std::string text;
  for (const BlockDifference& d : diffs) {
    char item[48];
    // With a 20-digit index an item takes 44 characters and its terminator, so the buffer has
    // little room for longer wording.
    std::snprintf(item, sizeof item, "%sbyte %zu wrote %02X read %02X", text.empty() ? "" : ", ",
                  d.index, d.wrote, d.read);
    text += item;
  }
  return text;
}

}  // namespace tunedeck
