#pragma once
// Positions as a live display takes them (a plot, a table, a label beside a slider): one answer
// a sample, read back to back, each counted only once its neighbours confirm it. One answer
// proves little on a noisy line: noise within its 7-bit halves reads like a position. Two that
// agree within what the joint can travel between them are hard to fake, the more so the closer
// together they came.
//
// Thread contract: plain functions over the bus, one exchange at a time; a ConfirmedReadings is
// plain data of one thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/device/device_bus.h"

namespace tunedeck {

// One sample of a limp joint, polled back to back (SamplePosition): the free frame keeps it limp.
struct LiveSample {
  std::optional<std::int32_t> position;  // the answer was sound (header, 7 bits, nothing behind)
  bool answered = false;                 // more than the echo came back, sound or not
};
LiveSample SampleLimpJoint(DeviceBus& bus, std::int32_t id);

// Readings further apart than this confirm nothing: over a longer gap a joint could have
// travelled almost anywhere, so agreeing would prove little.
inline constexpr std::chrono::milliseconds kConfirmGap{100};

// Single readings of one joint in the order they came. A reading counts once its neighbours
// confirm it: it agreed with the reading before it and the reading after it agrees with it, each
// pair within what the joint can travel in the time between (PositionsAgree). Readings more than
// `max_gap` apart are no neighbours: a reading with none before it starts a run. A garbled
// reading, however well formed, never counts, and neither does the one right after it; the
// newest reading always waits for the next one.
class ConfirmedReadings {
 public:
  using Clock = std::chrono::steady_clock;
  struct Reading {
    std::int32_t position = 0;
    Clock::time_point at;
  };
  explicit ConfirmedReadings(Clock::duration max_gap = kConfirmGap) : max_gap_(max_gap) {}

  // Takes the next reading (none: an answer that could not be read, which confirms nothing and
  // breaks no run). Returns the reading before it when this one confirms it.
  std::optional<Reading> Take(std::optional<std::int32_t> position, Clock::time_point at);
  // Where the joint is now is not known: the newest reading could not be read, or it does not
  // agree with the one before it.
  bool PresentUnknown() const { return newest_unreadable_ || !newest_agreed_; }
  void Reset() { *this = ConfirmedReadings(max_gap_); }

 private:
  Clock::duration max_gap_;
  std::optional<Reading> last_;  // the newest readable reading, waiting for the next
  bool last_agreed_ = true;      // it agreed with the one before it, or started a run
  bool newest_agreed_ = true;
  bool newest_unreadable_ = false;
};

}  // namespace tunedeck
