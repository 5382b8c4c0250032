/*
 * Compares positions and move targets with the limits each device stores, and words the result for
 * the user. LimitBook keeps the parameter values read per ID: Learn fills it over the bus, and
 * Find derives limits from it without any traffic. The functions that report held joints and
 * captured poses use only the book, so Learn must have run for their IDs. MoveWithinLimits learns,
 * checks and sends in one call.
 */
#include "core/device/target_check.h"

#include <algorithm>

#include "core/device/block_io.h"
#include "core/device/id_list.h"

namespace tunedeck {

JointLimits LimitBook::Learn(DeviceBus& bus, const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> unknown;
  for (const std::int32_t id : ids) {
    // Known IDs are not read again, so a device whose limits have changed needs Forget before
    // Learn sees the new ones.
    if (known_.count(id) == 0) {
      unknown.push_back(id);
    }
  }
  const JointLimits read = ReadJointLimits(bus, unknown);
  for (std::size_t i = 0; i < read.values.size(); ++i) {
    const std::int32_t id = unknown[i];
    // A silent ID is kept out of the book, so the next Learn asks it again.
    if (std::find(read.silent.begin(), read.silent.end(), id) == read.silent.end()) {
      known_[id] = read.values[i];
    }
  }
  JointLimits out;
  out.silent = read.silent;
  out.unstable = read.unstable;
  for (const std::int32_t id : ids) {
    const auto it = known_.find(id);
    // An empty entry keeps `values` in step with `ids`; check `silent` and `unstable` before using
    // it.
    out.values.push_back(it == known_.end() ? ParameterValues{} : it->second);
  }
  return out;
}

std::optional<TargetLimits> LimitBook::Find(std::int32_t id) const {
  const auto it = known_.find(id);
  if (it == known_.end()) {
    return std::nullopt;
  }
  return TargetLimitsOf(it->second);
}

void LimitBook::Forget(std::int32_t id) {
  known_.erase(id);
}

std::string LimitsProblemText(const JointLimits& limits) {
  // An unstable read takes precedence, so silent IDs go unmentioned when both occur.
  if (limits.unstable) {
    return "ID " + std::to_string(*limits.unstable) + ": " + kUnstableBlockRead;
  }
  if (!limits.silent.empty()) {
    return IdWordsText(limits.silent) + " did not answer (the block read, asked twice)";
  }
  return {};
}

std::string StandsOutsideText(std::int32_t id, std::int32_t position, const TargetLimits& limits) {
  const std::string why = OutsideLimitsWhy(position, limits);
  if (why.empty()) {
    return {};
  }
  return "ID " + std::to_string(id) + " stands at " + std::to_string(position) + ", " + why +
         ": held where it stands";
}

std::vector<std::string> HeldOutsideLimits(const std::vector<HeldJoint>& joints,
                                           const LimitBook& book) {
  std::vector<std::string> out;
  for (const HeldJoint& j : joints) {
    const std::optional<TargetLimits> limits = book.Find(j.id);
    // Joints without known limits are skipped, so an empty result does not prove that all stand
    // inside.
    if (!j.held || !limits) {
      continue;
    }
    if (std::string text = StandsOutsideText(j.id, j.target, *limits); !text.empty()) {
      out.push_back(std::move(text));
    }
  }
  return out;
}

std::vector<std::string> CapturedPoseOutsideLimits(const std::string& pose,
                                                   const std::vector<std::int32_t>& ids,
                                                   const std::vector<std::int32_t>& positions,
                                                   const LimitBook& book) {
  std::vector<std::string> out;
  // Pairs by index and stops at the shorter list.
  for (std::size_t i = 0; i < ids.size() && i < positions.size(); ++i) {
    const std::optional<TargetLimits> limits = book.Find(ids[i]);
    if (!limits) {
      continue;
    }
    const std::string why = OutsideLimitsWhy(positions[i], *limits);
    if (!why.empty()) {
      out.push_back("pose " + pose + ": ID " + std::to_string(ids[i]) + " at " +
                    std::to_string(positions[i]) + " is " + why + ": play will refuse it");
    }
  }
  return out;
}

MoveOutcome MoveWithinLimits(DeviceBus& bus, LimitBook& book, std::int32_t id, std::int32_t target,
                             bool beyond_limits) {
  MoveOutcome out;
  // What the position frame carries, checked rather than what was typed.
  const std::int32_t value = MoveBarPosition(target);
  // With `beyond_limits` nothing is read or checked, and `limits` stays empty.
  if (!beyond_limits) {
    out.read = book.Learn(bus, {id});
    out.limits = book.Find(id);
    // The book decides, so limits learned earlier are enough without a new read.
    if (!out.limits) {
      out.result = MoveResult::kLimitsUnread;
      out.problem = LimitsProblemText(out.read);
      return out;
    }
    out.problem = TargetRefusal(id, value, *out.limits);
    if (!out.problem.empty()) {
      out.result = MoveResult::kOutside;
      return out;
    }
  }
  // SendPosition rounds again, but a rounded value stays the same: a typed 7509 is checked and
  // sent as 7500.
  const LiveOutcome sent = SendPosition(bus, IndexForId(id), value);
  out.sent = sent.value;
  out.result = sent.ok ? MoveResult::kSent : MoveResult::kNoAnswer;
  return out;
}

}  // namespace tunedeck
