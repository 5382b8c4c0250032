#pragma once
// What comes before a play, for every program that plays a motion: nothing moves until each
// joint has answered with its limits, read soundly, and every pose of the sequence lies within
// them. Then each joint is read and holds where it is (the play starts from there), the
// position exchange is measured and the rate held to what the bus carries.
//
// Thread contract: runs on the thread that owns the bus.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/hold.h"
#include "core/device/position_read.h"
#include "core/motion/motion_file.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// Each target of a pose the sequence plays that lies outside its joint's limits, once per pose:
// "FILE:LINE: pose NAME: ID 4 target 12000 is above its LIM_L (upper) 11500". `limits`: one for
// each of motion.ids.
std::vector<std::string> PosesOutsideLimits(const Motion& motion,
                                            const std::vector<ParameterValues>& limits,
                                            const std::string& file);

// What a dry run assumes one exchange takes at 115200 baud: the wire time and the turn-around.
std::chrono::nanoseconds UnmeasuredExchange();

struct PlayStart {
  std::vector<HeldJoint> joints;       // each joint's read and hold (NotHeldText says why not)
  std::vector<std::int32_t> not_held;  // joints that did not answer the read and hold, or were
                                       // not read soundly
  std::vector<std::int32_t> start;     // where each joint holds: the play starts there
  std::chrono::nanoseconds slot{0};    // one exchange, measured, with room for the player
  std::int32_t rate = 0;               // the rate asked, held to what the bus carries
  bool Ok() const { return not_held.empty(); }
};

// Reads each joint soundly and holds it there, then measures the exchange with frames that
// change nothing. When a joint was not held, only `joints` and `not_held` are set.
PlayStart StartPlay(DeviceBus& bus, const Motion& motion, std::int32_t asked_rate);

}  // namespace tunedeck
