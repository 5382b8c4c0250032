#pragma once
// The bus side of teaching: polling the taught joints, and writing a proposal through the
// block read-modify-write (the hook keeps the snapshot), read back and compared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/sequences.h"
#include "core/teach/limit_proposal.h"
#include "core/teach/range_tracker.h"

namespace tunedeck {

// One free frame to each tracked ID in turn (the first one makes the joint limp); each sound
// answer is offered to the tracker (its neighbours confirm it), anything else counts as a miss.
// Returns how many answered soundly.
std::size_t PollRound(DeviceBus& bus, RangeTracker& tracker);

struct BlockLimits {
  std::int32_t lwlim = 0;
  std::int32_t uplim = 0;
};
// The limits a block holds, as stored (not held to the ranges).
BlockLimits LimitsOf(const ParameterBlock& block);
// Puts the limits (held to their ranges) into the block; no other byte changes.
void SetLimits(ParameterBlock& block, std::int32_t lwlim, std::int32_t uplim);

enum class LimitWriteStatus : std::uint8_t {
  kVerified,      // written, read back and equal
  kNotTaught,     // the proposal was refused; nothing sent
  kChanged,       // the block is no longer the one read when teaching began; nothing written
  kUnsound,       // the block read holds a byte past 0F; nothing written
  kReadFailed,    // the block read before the write
  kRefused,       // refused before it went out (the hook: no snapshot kept)
  kWriteFailed,   // no answer to the block write
  kVerifyFailed,  // the read back failed, or differs from what was written
};
const char* LimitWriteStatusName(LimitWriteStatus status);

struct LimitWriteResult {
  std::int32_t id = 0;
  LimitWriteStatus status = LimitWriteStatus::kNotTaught;
  BlockLimits before;  // valid once the block was read
  BlockLimits after;   // what was (or would have been) written
  RmwOutcome rmw;
  std::vector<BlockDifference> differences;  // on kVerifyFailed after a full read back
  std::string message;  // one line: what happened, and for a failure what to do
  bool Ok() const { return status == LimitWriteStatus::kVerified; }
};

// The operation name the hook (and so the snapshot) sees.
inline constexpr const char* kTeachOperation = "teach";

// Writes one proposal. With `taught_from`, the block read for the write must equal it (what the
// user confirmed was shown from it); without, any sound block is taken.
LimitWriteResult WriteLimits(DeviceBus& bus, const LimitProposal& proposal,
                             const BlockWriteHook& hook,
                             const std::optional<ParameterBlock>& taught_from = std::nullopt);

}  // namespace tunedeck
