/*
 * Polls the tracked joints for their positions and writes a taught pair of limits into a servo's
 * parameter block. PollRound feeds a RangeTracker one round at a time. WriteLimits takes a
 * proposal made from such ranges and passes SetLimits to the block read-modify-write as its edit,
 * with a guard that can veto the write once the block has been read. The outcome is then sorted
 * into a LimitWriteStatus and a message in a fixed order: refused proposal, unsound or failed
 * read, changed block, refused write, and last the ending that EndBlockWrite finds.
 */
#include "core/teach/limit_write.h"

#include <algorithm>

#include "core/device/block_io.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// Stores v as four hex digits, one to a byte, highest first: 11500 is 2CEC hex and becomes 2, 12,
// 14, 12. It holds for 0..65535 only, which SetLimits ensures by clamping first.
void Put4(ParameterBlock& b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<std::uint8_t>(v / 4096);
  b[at + 1] = static_cast<std::uint8_t>((v % 4096) / 256);
  b[at + 2] = static_cast<std::uint8_t>((v % 256) / 16);
  b[at + 3] = static_cast<std::uint8_t>(v % 16);
}

std::string Change(const BlockLimits& before, const BlockLimits& after) {
  return "LIM_R (lower) " + std::to_string(before.lwlim) + " -> " + std::to_string(after.lwlim) +
         ", LIM_L (upper) " + std::to_string(before.uplim) + " -> " + std::to_string(after.uplim);
}

}  // namespace

std::size_t PollRound(DeviceBus& bus, RangeTracker& tracker) {
  std::size_t answered = 0;
  // Offer and Miss call Track, but these IDs are tracked already, so the list does not grow while
  // it is being walked.
  for (const std::int32_t id : tracker.Ids()) {
    const std::optional<std::int32_t> position = SamplePosition(bus, IndexForId(id));
    if (position) {
      // The time is taken after the answer came; the tracker judges by the gap between two such
      // times how far the joint could have travelled.
      tracker.Offer(id, *position, std::chrono::steady_clock::now());
      ++answered;
    } else {
      tracker.Miss(id);
    }
  }
  return answered;
}

BlockLimits LimitsOf(const ParameterBlock& block) {
  return {BlockValue4(block, block::kLwlim), BlockValue4(block, block::kUplim)};
}

// Clamping comes before the split into digits, so a lower limit of 6400 is stored as 6000.
void SetLimits(ParameterBlock& block, std::int32_t lwlim, std::int32_t uplim) {
  Put4(block, block::kLwlim, ranges::kLowerLimit.Clamp(lwlim));
  Put4(block, block::kUplim, ranges::kUpperLimit.Clamp(uplim));
}

const char* LimitWriteStatusName(LimitWriteStatus status) {
  switch (status) {
    case LimitWriteStatus::kVerified:
      return "verified";
    case LimitWriteStatus::kNotTaught:
      return "refused";
    case LimitWriteStatus::kChanged:
      return "block changed";
    case LimitWriteStatus::kUnsound:
      return "block unsound";
    case LimitWriteStatus::kReadFailed:
      return "block read failed";
    case LimitWriteStatus::kRefused:
      return "write refused";
    case LimitWriteStatus::kWriteFailed:
      return "block write failed";
    case LimitWriteStatus::kVerifyFailed:
      return "verify failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "refused";
}

LimitWriteResult WriteLimits(DeviceBus& bus, const LimitProposal& proposal,
                             const BlockWriteHook& hook,
                             const std::optional<ParameterBlock>& taught_from) {
  LimitWriteResult out;
  out.id = proposal.id;
  // Filled in before any early return, so a failed write still reports what it would have written.
  out.after = {proposal.lwlim, proposal.uplim};
  if (!proposal.Writable()) {
    out.status = LimitWriteStatus::kNotTaught;
    out.message = proposal.reason;
    return out;
  }
  const std::int32_t index = IndexForId(proposal.id);
  // Set by the guard below, to tell its own veto from one by the caller's hook.
  bool changed = false;
  const BlockWriteHook guarded = [&](const PendingBlockWrite& write) {
    // A block that changed since it was shown is left alone: the old -> new the user confirmed
    // would no longer be true.
    changed = taught_from && write.read != *taught_from;
    // A changed block vetoes the write without calling the hook; an empty hook lets the write go
    // ahead.
    return !changed && (!hook || hook(write));
  };
  out.rmw = ReadModifyWrite(
      bus, index, [&](ParameterBlock& block) { SetLimits(block, proposal.lwlim, proposal.uplim); },
      guarded, kTeachOperation, true);
  if (out.rmw.result != RmwResult::kReadFailed) {
    out.before = LimitsOf(out.rmw.read);
  }
  // The read-modify-write never writes back a garbled read (a byte past 0F, bytes trailing).
  if (out.rmw.result == RmwResult::kReadFailed && !out.rmw.read_problem.empty()) {
    out.status = LimitWriteStatus::kUnsound;
    out.message = "the block read was not sound (" + out.rmw.read_problem +
                  "); nothing was written: read it again";
    return out;
  }
  if (out.rmw.result == RmwResult::kReadFailed) {
    out.status = LimitWriteStatus::kReadFailed;
    out.message = "the block read failed; nothing was written";
    return out;
  }
  // Tested before kRefused, so that the guard's veto is reported as a changed block and not as a
  // plain refusal.
  if (changed) {
    out.status = LimitWriteStatus::kChanged;
    out.message = "the block changed since teaching began; nothing was written: teach again";
    return out;
  }
  if (out.rmw.result == RmwResult::kRefused) {
    out.status = LimitWriteStatus::kRefused;
    out.message = std::string("the block write was refused before it went out (") +
                  RmwResultName(out.rmw.result) + "); nothing was written";
    return out;
  }
  // Written, or its answer lost: the ending every block write has.
  const BlockWriteEnding end = EndBlockWrite(bus, index, out.rmw);
  switch (end.end) {
    case WriteEnd::kVerified:
    case WriteEnd::kWritten:
    case WriteEnd::kWrittenLost:
    case WriteEnd::kNotSent:
      break;
    case WriteEnd::kNotWritten:
      out.status = LimitWriteStatus::kWriteFailed;
      out.message =
          "the block write was not answered and the servo still holds its former block: "
          "not written; teach again";
      return out;
    case WriteEnd::kUnknown:
      out.status = LimitWriteStatus::kWriteFailed;
      out.message =
          "the block write was not answered and the block read back is neither the one "
          "written nor the one before: unknown; compare it with the snapshot";
      return out;
    case WriteEnd::kVerifyNoRead:
      out.status = LimitWriteStatus::kVerifyFailed;
      out.message = std::string("the block read for the verify failed (") + kUnstableBlockRead +
                    "): read the block to see what it holds";
      return out;
    case WriteEnd::kVerifyFailed:
      out.differences = end.differences;
      out.status = LimitWriteStatus::kVerifyFailed;
      // The count picks the grammar: "1 byte ... differs", "2 bytes ... differ".
      const std::size_t n = out.differences.size();
      out.message = std::to_string(n) + (n == 1 ? " byte" : " bytes") + " of the block read back " +
                    (n == 1 ? "differs" : "differ") + " from what was written";
      return out;
  }
  out.status = LimitWriteStatus::kVerified;
  out.message = Change(out.before, out.after);
  // Still a success: the answer was lost, but the block is known to have been written, so the
  // message just adds a note.
  if (end.end == WriteEnd::kWrittenLost) {
    out.message += " (written; its answer was lost)";
  }
  return out;
}

}  // namespace tunedeck
