#pragma once
// The assembly line: sets up every servo of a robot from its profile, one servo at a time on
// the line. For each joint not yet done, in profile order: wait for exactly one device to answer
// the ID read; a device that already answers with the joint's ID and holds its settings is only
// verified; otherwise its ID is written (the window's WRITE sequence), its parameters and
// offset go in with one read-modify-write block write (its block kept as a snapshot first), and
// every written byte is read back. The result shows the ID large, for the label; then the
// station waits for the servo to be disconnected. Progress goes to PROFILE.progress after every
// joint, so a later run continues where this one stopped.
//
// The person at the station and the clock come in through interfaces, so tests play both.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/line/profile.h"
#include "core/line/progress.h"

namespace tunedeck {

using StationClockPoint = std::chrono::steady_clock::time_point;

enum class JointStatus : std::uint8_t {
  kDone,        // set up and verified in this run
  kRecognised,  // already held its ID and settings; verified without a write
  kEarlier,     // done in an earlier run (from the progress file)
  kSkipped,     // failed, or its servo never came; left for a later run
  kNotReached,  // the run stopped before it
};
// "done", "recognised", "earlier", "skipped", "not reached".
const char* JointStatusName(JointStatus status);

struct JointReport {
  std::string joint;
  std::int32_t id = 0;
  JointStatus status = JointStatus::kNotReached;
  std::string verify;  // "OK", or what failed
  std::int64_t millis = 0;
  std::string snapshot;                  // the snapshot of the block the write replaced
  std::optional<std::int32_t> found_id;  // the ID the servo answered with when it came
  std::string note;  // e.g. the servo came holding the ID of another joint not yet done
  std::optional<StationClockPoint> answered;  // when that servo answered
  std::optional<StationClockPoint> finished;  // when its result was known
  bool Ok() const {
    return status == JointStatus::kDone || status == JointStatus::kRecognised ||
           status == JointStatus::kEarlier;
  }
};

struct LineReport {
  std::string profile;
  std::string progress_path;
  std::vector<JointReport> joints;   // every joint of the profile, in profile order
  std::vector<std::size_t> planned;  // the joints this run set out to do
  bool stopped = false;              // quit, Ctrl-C, or a servo that was never disconnected
  std::string stop_reason;
  std::vector<std::string> warnings;  // e.g. a progress file that could not be written
  // Every joint of the profile is set up (in this run or an earlier one).
  bool AllDone() const;
  // The run was not stopped and every joint it set out to do is set up.
  bool RunOk() const;
};

enum class FailureChoice : std::uint8_t { kRetry, kSkip, kQuit };

class StationPrompt {
 public:
  virtual ~StationPrompt() = default;
  // Asks for the joint's servo to be connected alone (only without --yes); false: quit.
  virtual bool AskConnect(const ProfileJoint& joint) = 0;
  // One line of what goes on: connect this, two devices on the line, disconnect it now.
  virtual void Say(const std::string& text) = 0;
  // A joint's result, with its ID large.
  virtual void ShowResult(const JointReport& report) = 0;
  // After a failure (only without --yes).
  virtual FailureChoice AskFailure(const ProfileJoint& joint, const std::string& why) = 0;
  // Ctrl-C: the run stops at the next point where no servo is half written.
  virtual bool Stopped() = 0;
  // While waiting for a servo: the whole seconds waited so far (called at every look).
  virtual void Waiting(std::chrono::seconds /*waited*/) {}
  // The servo that came holds the ID of `holder`, another joint not yet done: take it for
  // `joint` (renaming it) or wait for another servo.
  virtual bool AskTakeServo(const ProfileJoint& /*joint*/, const ProfileJoint& /*holder*/) {
    return true;
  }
};

class StationClock {
 public:
  virtual ~StationClock() = default;
  virtual StationClockPoint Now() = 0;
  virtual void SleepUntil(StationClockPoint when) = 0;
};

class SystemStationClock : public StationClock {
 public:
  StationClockPoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(StationClockPoint when) override;
};

struct StationOptions {
  bool yes = false;  // ask nothing: wait for each servo, retry a failed joint once, then go on
  // How long to wait for a servo to come, or to go; none: as long as it takes.
  std::optional<std::chrono::milliseconds> wait;
  std::chrono::milliseconds poll{200};
  // How long to listen past an ID read's answer for a second device.
  std::chrono::milliseconds settle{5};
  std::vector<std::string> only;  // joints to redo; empty: every joint not yet done
  bool snapshots = true;
  std::string snapshot_folder;  // empty: the default folder
};

// The joints must have been checked (LoadProfile without errors) and planned against the
// progress file; `PlanLine`'s errors are the caller's to report.
LineReport RunLine(const Profile& profile, DeviceBus& bus, StationPrompt& prompt,
                   StationClock& clock, const StationOptions& options);

// The ID in big digits, five lines of '#', each line ending in a newline.
std::string BigNumber(std::int32_t number);

}  // namespace tunedeck
