#pragma once
// Playing a motion on the bus. The path runs linearly from each step's start to its pose in the
// step's time (step 1 starts where the joints are, each later loop where the last one ended).
// Rounds of position frames, one frame to each joint, go out at the rate; each frame carries the
// path's target for the moment it is due to go out (its round's time and its place in the
// round), within its step, so each step's frames run monotonically to its pose.
//
// Thread contract: PlayMotion runs on the thread that owns the bus and returns when the play
// ends, fails or is stopped (PlayOptions::stopped, asked before every frame).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/position_read.h"
#include "core/motion/motion_file.h"

namespace tunedeck {

// One position exchange on the wire: the frame's 3 bytes, their echo and the 3-byte answer
// cross the line as 6 characters.
std::chrono::nanoseconds PositionExchangeWireTime(std::chrono::nanoseconds character_time);
// Where nothing was measured (a dry run): the wire time and this much more for the turn-around
// of adapter and device.
inline constexpr double kUnmeasuredExchangeMargin = 1.25;
// Over a measured exchange, room for the player's own work between frames.
inline constexpr double kMeasuredExchangeMargin = 1.05;

// Rounds a second the bus carries for `ids` joints when one exchange takes `exchange`.
double BusRoundRate(std::size_t ids, std::chrono::nanoseconds exchange);
// `asked` held to what the bus carries (whole rounds a second, at least 1).
std::int32_t HeldRate(std::int32_t asked, std::size_t ids, std::chrono::nanoseconds exchange);

// The median time of a position exchange that changes nothing: each joint is sent the target it
// holds, `rounds` times over. Zero when none was answered.
std::chrono::nanoseconds MeasurePositionExchange(DeviceBus& bus,
                                                 const std::vector<std::int32_t>& ids,
                                                 const std::vector<std::int32_t>& targets,
                                                 int rounds = 5);

class MotionPath {
 public:
  // `start`: one position for each of motion.ids. `loops`: times through the sequence, 0 for
  // endless. The motion must have steps.
  MotionPath(const Motion& motion, std::vector<std::int32_t> start, std::int32_t loops);
  // The target of joint `index` (in motion.ids) `ms` after the start; past the end, the last
  // pose.
  std::int32_t TargetAt(double ms, std::size_t index) const;
  double SequenceMs() const { return sequence_ms_; }
  // The whole play; endless: none.
  std::optional<double> TotalMs() const;

 private:
  std::vector<std::int32_t> start_;
  std::vector<std::vector<std::int32_t>> poses_;  // each step's pose
  std::vector<double> ends_;                      // each step's end within a pass
  double sequence_ms_ = 0;
  std::int32_t loops_ = 1;
};

// The rounds of a step: as many as the rate gives in its time (at least one), evenly spaced,
// the last at the step's very end, so every step ends on its pose.
std::int64_t RoundsInStep(std::int32_t ms, std::int32_t rate);
struct StepSchedule {
  std::string pose;
  std::int32_t ms = 0;
  std::int64_t rounds = 0;
};
std::vector<StepSchedule> ScheduleSteps(const Motion& motion, std::int32_t rate);
// Every step's rounds, once through the sequence.
std::int64_t SequenceRounds(const Motion& motion, std::int32_t rate);

struct PlayedFrame {
  std::int32_t id = 0;
  std::int32_t target = 0;
  double at_ms = 0;   // when it went out, from the start
  double due_ms = 0;  // when it was due
  bool answered = false;
  // What the answer carries: the joint's position as the frame arrived, where it says.
  std::optional<std::int32_t> position;
};

struct PlayOptions {
  std::int32_t rate = kDefaultMotionRate;  // rounds a second, already held to the bus
  std::int32_t loops = 1;                  // 0: until stopped
  // The expected time of one exchange: frame i of a round is due i slots after the round.
  std::chrono::nanoseconds slot{0};
  // A frame that goes out later than this after it was due counts as late.
  std::chrono::microseconds late_after{1000};
  // Frames in a row a joint may leave unanswered before the play stops.
  std::int32_t max_misses = 3;
  // One for each of motion.ids: every target is held within them, so a joint that stood outside
  // its limits is taken to the nearer one rather than along a path outside them. Empty: none.
  std::vector<TargetLimits> limits;
  std::function<bool()> stopped;
  std::function<void(const PlayedFrame&)> on_frame;
};

struct PlayStats {
  std::int64_t rounds = 0;
  std::int64_t frames = 0;
  std::int64_t late = 0;  // frames later than PlayOptions::late_after
  double max_late_ms = 0;
  std::int64_t unanswered = 0;
  // Rounds left out because the bus had fallen more than a round behind (never a step's last).
  std::int64_t dropped = 0;
  double duration_ms = 0;
  bool stopped = false;                 // PlayOptions::stopped ended it
  std::optional<std::int32_t> lost_id;  // this joint stopped answering; the play ended there
  std::vector<std::int32_t> last_targets;
  bool Completed() const { return !stopped && !lost_id; }
};

PlayStats PlayMotion(DeviceBus& bus, const Motion& motion, const std::vector<std::int32_t>& start,
                     const PlayOptions& options);

}  // namespace tunedeck
