#pragma once
// Keeping every position frame within the joint's limits. A servo's LIM_R..LIM_L come from its
// own block, read soundly (ReadJointLimits), before the first target goes to it: once for a
// command, or once for an open bus until a block is written to that servo. A target outside them
// is refused before anything is sent. A joint found standing outside them is held where it
// stands (taking it to a limit would be a move nobody asked for), and the program says so.
//
// Thread contract: plain functions over the bus, one exchange at a time; a LimitBook belongs to
// the thread that uses its bus.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/hold.h"
#include "core/device/position_read.h"
#include "core/device/sequences.h"

namespace tunedeck {

// The stable words of these outcomes, beside the doctor's finding codes.
inline constexpr const char* kCodeUnsoundPosition = "unsound-position";  // status 1
inline constexpr const char* kCodeOutsideLimits = "outside-limits";      // status 2

// The limits read so far, by ID: only sound block reads are kept.
class LimitBook {
 public:
  // Each of `ids` in order: the values known from before, the others read now (ReadJointLimits).
  // Ok() when every one is known.
  JointLimits Learn(DeviceBus& bus, const std::vector<std::int32_t>& ids);
  std::optional<TargetLimits> Find(std::int32_t id) const;
  // A block written to the servo may carry other limits: read them again before the next target.
  void Forget(std::int32_t id);

 private:
  std::map<std::int32_t, ParameterValues> known_;
};

// Why limits could not be had: "ID 4: <two block reads never agreed>", "IDs 4, 9 did not answer
// (the block read, asked twice)"; empty when they were read.
std::string LimitsProblemText(const JointLimits& limits);

// "ID 4 stands at 4000, below its LIM_R (lower) 4300: held where it stands", or empty within
// the limits.
std::string StandsOutsideText(std::int32_t id, std::int32_t position, const TargetLimits& limits);
// StandsOutsideText for each held joint outside the limits the book knows.
std::vector<std::string> HeldOutsideLimits(const std::vector<HeldJoint>& joints,
                                           const LimitBook& book);

// "pose stand: ID 4 at 4000 is below its LIM_R (lower) 4300: play will refuse it", for each
// position of a pose just captured (`positions` one for each of `ids`) outside its joint's
// limits as the book knows them.
std::vector<std::string> CapturedPoseOutsideLimits(const std::string& pose,
                                                   const std::vector<std::int32_t>& ids,
                                                   const std::vector<std::int32_t>& positions,
                                                   const LimitBook& book);

enum class MoveResult : std::uint8_t {
  kSent,         // the position frame went out and was answered in full
  kNoAnswer,     // it went out; no full answer came
  kOutside,      // the target lies outside the joint's limits: nothing sent
  kLimitsUnread  // the limits could not be read soundly: nothing sent
};

struct MoveOutcome {
  MoveResult result = MoveResult::kLimitsUnread;
  std::int32_t sent = 0;               // the target that went out
  std::optional<TargetLimits> limits;  // as checked; none when not checked
  JointLimits read;                    // kLimitsUnread: how the limits' read ended
  std::string problem;                 // kOutside, kLimitsUnread: in the words above
  bool Ok() const { return result == MoveResult::kSent; }
};

// A target (already a MOVE bar value: PositionProblem found nothing) to one joint, only within
// its limits, which the book reads first unless it knows them. `beyond_limits` sends it unchecked
// and reads nothing: for a servo on the bench, whose limits are what is being found out.
MoveOutcome MoveWithinLimits(DeviceBus& bus, LimitBook& book, std::int32_t id, std::int32_t target,
                             bool beyond_limits = false);

}  // namespace tunedeck
