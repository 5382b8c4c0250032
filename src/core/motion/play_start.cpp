#include "core/motion/play_start.h"

#include <algorithm>

#include "core/motion/player.h"

namespace tunedeck {

std::vector<std::string> PosesOutsideLimits(const Motion& motion,
                                            const std::vector<ParameterValues>& limits,
                                            const std::string& file) {
  std::vector<std::string> outside;
  std::vector<std::string> checked;
  for (const MotionStep& step : motion.steps) {
    const MotionPose* pose = motion.FindPose(step.pose);
    if (pose == nullptr || std::find(checked.begin(), checked.end(), pose->name) != checked.end()) {
      continue;
    }
    checked.push_back(pose->name);
    for (std::size_t i = 0; i < motion.ids.size() && i < limits.size(); ++i) {
      const std::int32_t target = pose->positions[i];
      const std::string why = OutsideLimitsWhy(target, TargetLimitsOf(limits[i]));
      if (!why.empty()) {
        outside.push_back(file + ":" + std::to_string(pose->line) + ": pose " + pose->name +
                          ": ID " + std::to_string(motion.ids[i]) + " target " +
                          std::to_string(target) + " is " + why);
      }
    }
  }
  return outside;
}

std::chrono::nanoseconds UnmeasuredExchange() {
  const std::chrono::nanoseconds character(11LL * 1'000'000'000LL / 115200);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(PositionExchangeWireTime(character).count()) *
                                kUnmeasuredExchangeMargin));
}

PlayStart StartPlay(DeviceBus& bus, const Motion& motion, std::int32_t asked_rate) {
  PlayStart out;
  out.joints = HoldJoints(bus, motion.ids);
  for (const HeldJoint& j : out.joints) {
    if (!j.held) {
      out.not_held.push_back(j.id);
    }
    out.start.push_back(j.target);
  }
  if (!out.Ok()) {
    out.start.clear();
    return out;
  }
  const std::chrono::nanoseconds wire = PositionExchangeWireTime(bus.CharacterTime());
  const std::chrono::nanoseconds measured = MeasurePositionExchange(bus, motion.ids, out.start);
  out.slot = std::max(wire, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                static_cast<double>(measured.count()) * kMeasuredExchangeMargin)));
  out.rate = HeldRate(asked_rate, motion.ids.size(), out.slot);
  return out;
}

}  // namespace tunedeck
