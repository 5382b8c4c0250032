#pragma once
// Holding joints where they are. A limp joint (free mode) reports its position only through the
// free frame, which also keeps it limp; a position frame to that very position right behind it
// gives it its torque back without moving it. So a joint is never left limp for longer than its
// position takes to read soundly (two free frames that agree, a few at worst), and a standing
// robot is read without being dropped. A joint whose position cannot be read soundly gets no
// position frame at all: a garbled reading taken as its position would send it there.
//
// Thread contract: plain functions over the bus, one exchange at a time; a window may run them
// on its bus thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/position_read.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// The targets a position frame of this tool carries (the MOVE range, in full units).
inline constexpr ValueRange kTargetRange{3500, 11500};

struct HeldJoint {
  std::int32_t id = 0;
  // How the position read ended; `position` is set only when it was sound.
  PositionReadResult read = PositionReadResult::kNoAnswer;
  std::optional<std::int32_t> position;
  // The position frame's target: where the joint stands (the sound position).
  std::int32_t target = 0;
  // The position frame was answered: the joint holds `target`.
  bool held = false;
  // How long the answered position exchange took.
  std::chrono::microseconds exchange{0};
  bool Ok() const { return held; }
};

// One joint: free frames read its position soundly (ReadSoundPosition), the position frame to it
// follows at once. A position frame without a full answer is asked once more (sending the same
// target again is harmless). A joint whose position was not read soundly is left as the free
// frames left it: limp, and `held` false.
HeldJoint HoldJoint(DeviceBus& bus, std::int32_t id);
// Each ID in turn, as above: one round.
std::vector<HeldJoint> HoldJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids);

// Why joints are not held, in the words every program prints: the joints read unsoundly first
// ("ID 4: its position could not be read soundly (noise on the line?)"), then those that did not
// answer ("IDs 9, 12 did not answer"), joined by "; ". Empty when every joint holds.
std::string NotHeldText(const std::vector<HeldJoint>& joints);
// A joint answered, but its position was never read soundly.
bool AnyUnsound(const std::vector<HeldJoint>& joints);

struct LimpJoint {
  std::int32_t id = 0;
  PositionReadResult read = PositionReadResult::kNoAnswer;
  std::optional<std::int32_t> position;  // set only when read soundly
};
// The free frame to each ID in turn: the joints go limp (the caller says so first).
std::vector<LimpJoint> LimpJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids);

}  // namespace tunedeck
