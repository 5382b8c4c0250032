/*
 * Checks a motion's targets against the joints' limits, and readies joints and bus for a play.
 * Joints are matched by place: entry i of the ids, a pose's positions, the limits and the starts
 * belongs to the same joint. The check of the poses needs no bus, while the check of the starts
 * works on what StartPlay returned and so comes after it.
 */
#include "core/motion/play_start.h"

#include <algorithm>

#include "core/motion/player.h"
#include "core/protocol/frames.h"
#include "core/protocol/line_time.h"

namespace tunedeck {

// A pose used by several steps is checked at the first of them, and a step whose pose is not found
// is passed over. The results carry the pointers FindPose gave, so the motion must outlive them.
std::vector<TargetOutside> TargetsOutsideLimits(const Motion& motion,
                                                const std::vector<ParameterValues>& limits) {
  std::vector<TargetOutside> outside;
  std::vector<const MotionPose*> checked;
  for (const MotionStep& step : motion.steps) {
    const MotionPose* pose = motion.FindPose(step.pose);
    if (pose == nullptr || std::find(checked.begin(), checked.end(), pose) != checked.end()) {
      continue;
    }
    checked.push_back(pose);
    for (std::size_t i = 0; i < motion.ids.size() && i < limits.size(); ++i) {
      const TargetLimits joint = TargetLimitsOf(limits[i]);
      if (!joint.Within(pose->positions[i])) {
        outside.push_back({pose, motion.ids[i], pose->positions[i], joint});
      }
    }
  }
  return outside;
}

std::vector<std::string> PosesOutsideLimits(const Motion& motion,
                                            const std::vector<ParameterValues>& limits,
                                            const std::string& file) {
  std::vector<std::string> lines;
  for (const TargetOutside& t : TargetsOutsideLimits(motion, limits)) {
    lines.push_back(file + ":" + std::to_string(t.pose->line) + ": pose " + t.pose->name + ": ID " +
                    std::to_string(t.id) + " target " + std::to_string(t.target) + " is " +
                    OutsideLimitsWhy(t.target, t.limits));
  }
  return lines;
}

std::chrono::nanoseconds UnmeasuredExchange() {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      static_cast<double>(LineTime(kPositionReplyLength).count()) * kUnmeasuredExchangeMargin));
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
  // Looked at only after the loop, so not_held names every joint that failed and not just the
  // first.
  if (!out.Ok()) {
    out.start.clear();
    return out;
  }
  const std::chrono::nanoseconds wire = PositionExchangeWireTime(bus.CharacterTime());
  const std::chrono::nanoseconds measured = MeasurePositionExchange(bus, motion.ids, out.start);
  // The wire time is the floor, which also covers a measure of zero when no exchange was answered.
  // A measured 600 us becomes a slot of 630 us if the wire time is shorter.
  out.slot = std::max(wire, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                static_cast<double>(measured.count()) * kMeasuredExchangeMargin)));
  out.rate = HeldRate(asked_rate, motion.ids.size(), out.slot);
  return out;
}

// Gives an empty list after a failed StartPlay too, because start is cleared there; look at Ok()
// first.
std::vector<std::int32_t> StartsOutsideLimits(const Motion& motion, const PlayStart& begun,
                                              const std::vector<ParameterValues>& limits) {
  std::vector<std::int32_t> outside;
  for (std::size_t i = 0; i < motion.ids.size() && i < begun.start.size() && i < limits.size();
       ++i) {
    if (!TargetLimitsOf(limits[i]).Within(begun.start[i])) {
      outside.push_back(motion.ids[i]);
    }
  }
  return outside;
}

}  // namespace tunedeck
