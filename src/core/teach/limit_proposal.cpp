/*
 * Turns an observed position range into a lower and an upper limit, drawn in by a margin and then
 * clamped to what each parameter accepts. A refusal comes back inside the proposal with its
 * reason, and WiderNote words the cases where clamping widened a limit.
 */
#include "core/teach/limit_proposal.h"

#include "core/protocol/parameter_set.h"

namespace tunedeck {

LimitProposal ProposeLimits(std::int32_t id, const ObservedRange& observed, std::int32_t margin) {
  LimitProposal p;
  p.id = id;
  p.observed = observed;
  p.margin = margin;
  if (!observed.Seen()) {
    p.refused = true;
    p.reason = "no position was read from ID " + std::to_string(id);
    return p;
  }
  // Observed 100..900 with margin 20 teaches 120 and 880.
  p.taught_lwlim = observed.min + margin;
  p.taught_uplim = observed.max - margin;
  p.lwlim = ranges::kLowerLimit.Clamp(p.taught_lwlim);
  p.uplim = ranges::kUpperLimit.Clamp(p.taught_uplim);
  // Only clamping outwards is flagged; a limit clamped inwards gets no note.
  p.lwlim_wider = p.lwlim < p.taught_lwlim;
  p.uplim_wider = p.uplim > p.taught_uplim;
  // Checked before the present position, so a range failing both tests reports only its width.
  // Margin 20 asks for 40 plus kTeachSpareRange.
  const std::int32_t needed = 2 * margin + kTeachSpareRange;
  if (observed.Width() < needed) {
    p.refused = true;
    p.reason = "the taught range " + std::to_string(observed.min) + ".." +
               std::to_string(observed.max) + " (" + std::to_string(observed.Width()) +
               ") is narrower than 2 x margin + " + std::to_string(kTeachSpareRange) + " = " +
               std::to_string(needed) + ": move the joint through its whole range";
  } else if (observed.present < p.lwlim || observed.present > p.uplim) {
    // Tested against the clamped limits; a position exactly on one is accepted.
    p.refused = true;
    p.reason = "the present position " + std::to_string(observed.present) +
               " lies outside the proposed limits " + std::to_string(p.lwlim) + ".." +
               std::to_string(p.uplim) + ": leave the joint away from its end stops";
  }
  return p;
}

std::string WiderNote(const LimitProposal& p) {
  std::string note;
  if (p.lwlim_wider) {
    note = "LIM_R (lower) held to " + std::to_string(p.lwlim) + " (taught " +
           std::to_string(p.taught_lwlim) + ")";
  }
  if (p.uplim_wider) {
    note += (note.empty() ? "" : ", ") + std::string("LIM_L (upper) held to ") +
            std::to_string(p.uplim) + " (taught " + std::to_string(p.taught_uplim) + ")";
  }
  return note.empty() ? note : note + ": wider than taught";
}

}  // namespace tunedeck
