/*
 * Keeps the range each joint was moved through, taking in polled samples one step late. Offer
 * holds the newest sample back and passes the one before it to Observe, which widens the range,
 * once both neighbours agree.
 */
#include "core/teach/range_tracker.h"

#include <algorithm>

#include "core/device/position_read.h"

namespace tunedeck {

RangeTracker::RangeTracker(const std::vector<std::int32_t>& ids) {
  for (const std::int32_t id : ids) {
    Track(id);
  }
}

void RangeTracker::Track(std::int32_t id) {
  if (ranges_.emplace(id, ObservedRange{}).second) {
    ids_.push_back(id);
  }
}

void RangeTracker::Observe(std::int32_t id, std::int32_t position) {
  Track(id);
  ObservedRange& r = ranges_[id];
  if (r.samples == 0) {
    r.min = r.max = position;
  } else {
    r.min = std::min(r.min, position);
    r.max = std::max(r.max, position);
  }
  r.present = position;
  ++r.samples;
}

void RangeTracker::Offer(std::int32_t id, std::int32_t position,
                         std::chrono::steady_clock::time_point at) {
  Track(id);
  Offered next{position, at, true};
  if (const auto it = offered_.find(id); it != offered_.end()) {
    const Offered& before = it->second;
    next.agreed_before = PositionsAgree(before.position, position, at - before.at);
    // One stray sample costs three: with A, B, X, C, D, E, where X alone disagrees, A counts, B, X
    // and C are unconfirmed, and D counts when E arrives.
    if (before.agreed_before && next.agreed_before) {
      Observe(id, before.position);
    } else {
      ++ranges_[id].unconfirmed;
    }
  }
  offered_[id] = next;
}

void RangeTracker::Miss(std::int32_t id) {
  Track(id);
  ++ranges_[id].misses;
}

void RangeTracker::Clear() {
  for (auto& [id, range] : ranges_) {
    range = ObservedRange{};
  }
  // Without this, the first sample after a clear could confirm one from before it.
  offered_.clear();
}

ObservedRange RangeTracker::Range(std::int32_t id) const {
  const auto it = ranges_.find(id);
  return it == ranges_.end() ? ObservedRange{} : it->second;
}

}  // namespace tunedeck
