#pragma once
// Holding joints where they are. A limp joint (free mode) reports its position only through the
// free frame, which also keeps it limp; a position frame to that very position right behind it
// gives it its torque back without moving it. So a joint is never left limp for more than one
// exchange, and a standing robot is read without being dropped.
//
// Thread contract: plain functions over the bus, one exchange at a time; a window may run them
// on its bus thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/device/device_bus.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// The targets a position frame of this tool carries (the MOVE range, in full units).
inline constexpr ValueRange kTargetRange{3500, 11500};

struct HeldJoint {
  std::int32_t id = 0;
  // What the free frame read (raw); none when the joint did not answer it, asked twice.
  std::optional<std::int32_t> position;
  // The position frame's target: the position, held to kTargetRange.
  std::int32_t target = 0;
  // The position frame was answered: the joint holds `target`.
  bool held = false;
  // How long the answered position exchange took.
  std::chrono::microseconds exchange{0};
  bool Ok() const { return held; }
};

// One joint: the free frame reads its position, the position frame to it follows at once. A
// free frame without a full answer is asked once more (the joint may have gone limp and its
// answer been lost), and so is a position frame (sending the same target again is harmless).
HeldJoint HoldJoint(DeviceBus& bus, std::int32_t id);
// Each ID in turn, as above: one round.
std::vector<HeldJoint> HoldJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids);

struct LimpJoint {
  std::int32_t id = 0;
  std::optional<std::int32_t> position;  // none: no answer, asked twice
};
// The free frame to each ID in turn: the joints go limp (the caller says so first).
std::vector<LimpJoint> LimpJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids);

}  // namespace tunedeck
