#pragma once
// The assembly line's progress: PROFILE.progress beside the profile, rewritten atomically after
// every joint, so a run stopped by a crash, Ctrl-C or a skip continues where it left off.
//
//   [Joint.shoulder]
//   ID=1
//   Done=1
//   Time=2026-12-16T07:45:12.123456Z
//   Verify=OK
//   Millis=812
//   Snapshot=/home/u/.local/state/tunedeck/snapshots/...VXP
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/line/profile.h"

namespace tunedeck {

struct JointProgress {
  std::string joint;
  std::int32_t id = 0;                           // the ID the joint was set up with
  bool done = false;                             // set up and verified
  std::chrono::system_clock::time_point time{};  // when it was recorded
  std::string verify;                            // "OK", or what failed
  std::int64_t millis = 0;                       // how long the joint took
  std::string snapshot;                          // the snapshot written for it; empty when none
  bool operator==(const JointProgress&) const = default;
};

struct Progress {
  std::vector<JointProgress> joints;  // in the order first recorded
};

struct ProgressRead {
  Progress progress;
  std::string error;  // the file exists but cannot be read
};

// "<profile>.progress".
std::string ProgressPath(const std::string& profile_path);

// A missing file is empty progress. Sections that are not a joint, or a joint without a valid
// ID, are ignored: at worst a joint is done once more.
ProgressRead ReadProgress(const std::string& path);

// Rewrites the file atomically through the INI object's flush; the error text, or empty.
std::string WriteProgress(const std::string& path, const Progress& progress);

// Replaces the joint's entry (same name, any letter case) or adds it.
void RecordJoint(Progress& progress, JointProgress entry);
// Drops the joint's entry: a joint about to be redone is not done until it is verified again.
void ForgetJoint(Progress& progress, std::string_view joint);

// The joint's entry, or nullptr.
const JointProgress* FindJoint(const Progress& progress, std::string_view joint);

// A joint counts as done when its entry is done with the ID the profile now gives it.
bool JointDone(const Progress& progress, const ProfileJoint& joint);

struct LinePlan {
  std::vector<std::size_t> joints;  // indexes into the profile's joints, in profile order
  std::vector<std::string> errors;  // names given to --only that the profile does not have
};

// Which joints a run sets up. Without `only`: every joint not yet done. With `only`: exactly
// the joints named (done or not: they are redone), in profile order.
LinePlan PlanLine(const Profile& profile, const Progress& progress,
                  const std::vector<std::string>& only);

}  // namespace tunedeck
