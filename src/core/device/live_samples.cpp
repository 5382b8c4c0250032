/*
 * Samples a limp joint and holds back each reading until the next one agrees with it, so a
 * confirmed position comes out one reading late.
 */
#include "core/device/live_samples.h"

#include "core/device/position_read.h"
#include "core/device/sequences.h"

namespace tunedeck {

LiveSample SampleLimpJoint(DeviceBus& bus, std::int32_t id) {
  LiveSample out;
  out.position = SamplePosition(bus, IndexForId(id));
  out.answered = out.position || bus.Last().received.size() > bus.LastFrame().size();
  return out;
}

std::optional<ConfirmedReadings::Reading> ConfirmedReadings::Take(
    std::optional<std::int32_t> position, Clock::time_point at) {
  newest_unreadable_ = !position;
  if (!position) {
    return std::nullopt;
  }
  const Reading reading{*position, at};
  // A reading long after the one before starts a run afresh: nothing close before it.
  const bool near = last_ && at - last_->at <= max_gap_;
  const bool agrees = near && PositionsAgree(last_->position, reading.position, at - last_->at);
  std::optional<Reading> counted;
  if (agrees && last_agreed_) {
    counted = last_;
  }
  // The start of a run has no neighbour to disagree with, so it passes; after a jump the new
  // reading is kept, but the next call cannot return it.
  last_agreed_ = agrees || !near;
  newest_agreed_ = agrees || !near;
  last_ = reading;
  return counted;
}

}  // namespace tunedeck
