#pragma once
// What a hand taught: for each ID, the lowest and highest position seen since the last clear,
// and the present (latest) one. Plain data, one thread: a window that samples on a worker
// thread keeps its own lock around it.
#include <cstdint>
#include <map>
#include <vector>

namespace tunedeck {

struct ObservedRange {
  std::int32_t min = 0;
  std::int32_t present = 0;
  std::int32_t max = 0;
  std::int64_t samples = 0;  // positions seen
  std::int64_t misses = 0;   // polls without a full answer
  bool Seen() const { return samples > 0; }
  std::int32_t Width() const { return max - min; }
};

class RangeTracker {
 public:
  RangeTracker() = default;
  explicit RangeTracker(const std::vector<std::int32_t>& ids);

  // Tracks `id` from now on (nothing seen yet); an ID already tracked keeps what it saw.
  void Track(std::int32_t id);
  void Observe(std::int32_t id, std::int32_t position);
  void Miss(std::int32_t id);
  // Forgets every position seen; the IDs stay.
  void Clear();

  // The tracked IDs, in the order first tracked.
  const std::vector<std::int32_t>& Ids() const { return ids_; }
  // Empty (nothing seen) for an ID not tracked.
  ObservedRange Range(std::int32_t id) const;

 private:
  std::vector<std::int32_t> ids_;
  std::map<std::int32_t, ObservedRange> ranges_;
};

}  // namespace tunedeck
