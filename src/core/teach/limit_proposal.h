#pragma once
// The limits a taught range proposes: LIM_R (lower) = lowest seen + margin, LIM_L (upper) =
// highest seen - margin, each held to its range. A range too small to be a joint's whole travel, or
// a joint left within the margin of an end stop, is refused rather than guessed at.
#include <cstdint>
#include <string>

#include "core/teach/range_tracker.h"

namespace tunedeck {

inline constexpr std::int32_t kDefaultTeachMargin = 100;
// A taught range must exceed both margins by this much.
inline constexpr std::int32_t kTeachSpareRange = 500;
// The margins the programs accept; more leaves no range a servo can travel.
inline constexpr std::int32_t kMaxTeachMargin = 4000;

struct LimitProposal {
  std::int32_t id = 0;
  ObservedRange observed;
  std::int32_t margin = kDefaultTeachMargin;
  // Before holding to the ranges: observed.min + margin, observed.max - margin.
  std::int32_t taught_lwlim = 0;
  std::int32_t taught_uplim = 0;
  // What would be written: held to 3500..6000 and 8000..11500.
  std::int32_t lwlim = 0;
  std::int32_t uplim = 0;
  // Holding let the joint travel further than it was taught.
  bool lwlim_wider = false;
  bool uplim_wider = false;
  bool refused = false;
  std::string reason;  // why it was refused, empty otherwise
  bool Writable() const { return !refused; }
};

LimitProposal ProposeLimits(std::int32_t id, const ObservedRange& observed,
                            std::int32_t margin = kDefaultTeachMargin);

// "LIM_R (lower) held to 6000 (taught 6400)" and the like, one clause per limit held wider; empty
// when holding widened nothing.
std::string WiderNote(const LimitProposal& proposal);

}  // namespace tunedeck
