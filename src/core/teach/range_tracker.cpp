#include "core/teach/range_tracker.h"

#include <algorithm>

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

void RangeTracker::Miss(std::int32_t id) {
  Track(id);
  ++ranges_[id].misses;
}

void RangeTracker::Clear() {
  for (auto& [id, range] : ranges_) {
    range = ObservedRange{};
  }
}

ObservedRange RangeTracker::Range(std::int32_t id) const {
  const auto it = ranges_.find(id);
  return it == ranges_.end() ? ObservedRange{} : it->second;
}

}  // namespace tunedeck
