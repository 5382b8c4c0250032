#pragma once
// What a hand taught: for each ID, the lowest and highest position seen since the last clear,
// and the present (latest) one. Plain data, one thread: a window that samples on a worker
// thread keeps its own lock around it.
//
// A sample polled off the line is one answer: noise within its 7-bit halves reads like a
// position, and a limit written from it would stop the joint where nobody taught it. So a
// sample offered counts only once its neighbours confirm it: the sample after it agrees with it,
// and so did the one before it (when there was one), within what the joint can travel in the
// time between (PositionsAgree).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tunedeck {

struct ObservedRange {
  std::int32_t min = 0;
  std::int32_t present = 0;
  std::int32_t max = 0;
  std::int64_t samples = 0;      // positions seen (confirmed)
  std::int64_t misses = 0;       // polls without a sound answer
  std::int64_t unconfirmed = 0;  // samples their neighbours did not confirm: never seen
  bool Seen() const { return samples > 0; }
  std::int32_t Width() const { return max - min; }
};

class RangeTracker {
 public:
  RangeTracker() = default;
  explicit RangeTracker(const std::vector<std::int32_t>& ids);

  // Tracks `id` from now on (nothing seen yet); an ID already tracked keeps what it saw.
  void Track(std::int32_t id);
  // A position known to be sound: seen at once.
  void Observe(std::int32_t id, std::int32_t position);
  // A sample taken at `at`, seen once its neighbours confirm it (the latest is still waiting for
  // the sample after it).
  void Offer(std::int32_t id, std::int32_t position, std::chrono::steady_clock::time_point at);
  void Miss(std::int32_t id);
  // Forgets every position seen and offered; the IDs stay.
  void Clear();

  // The tracked IDs, in the order first tracked.
  const std::vector<std::int32_t>& Ids() const { return ids_; }
  // Empty (nothing seen) for an ID not tracked.
  ObservedRange Range(std::int32_t id) const;

 private:
  // The latest sample offered, waiting for the one after it.
  struct Offered {
    std::int32_t position = 0;
    std::chrono::steady_clock::time_point at;
    bool agreed_before = true;  // it agreed with the sample before it, or had none
  };

  std::vector<std::int32_t> ids_;
  std::map<std::int32_t, ObservedRange> ranges_;
  std::map<std::int32_t, Offered> offered_;
};

}  // namespace tunedeck
