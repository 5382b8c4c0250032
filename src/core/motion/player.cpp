/*
 * Turns a motion into timed position frames and sends them over the bus. MotionPath answers where
 * a joint should be at a given moment, RoundsInStep says how many rounds a step gets, and
 * PlayMotion joins the two against a steady clock. Times within a play are milliseconds from one
 * starting point, so a late frame does not push back those after it. The exchange time supplies
 * both the highest rate the bus carries and the spacing of frames within a round.
 */
#include "core/motion/player.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/device/position_read.h"
#include "core/protocol/frames.h"

namespace tunedeck {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - start).count();
}

}  // namespace

std::chrono::nanoseconds PositionExchangeWireTime(std::chrono::nanoseconds character_time) {
  return character_time * kPositionReplyLength;
}

// Zero means the rate is unknown, not that the bus is stopped: HeldRate then leaves the asked rate
// alone.
double BusRoundRate(std::size_t ids, std::chrono::nanoseconds exchange) {
  if (ids == 0 || exchange.count() <= 0) {
    return 0;
  }
  return 1e9 / (static_cast<double>(ids) * static_cast<double>(exchange.count()));
}

// With 8 joints and an exchange of 600 us the bus carries 208.3 rounds a second, so 300 asked
// becomes 208 and 50 stays 50. Rounding down keeps the result within what the bus carries, except
// where the minimum of 1 applies.
std::int32_t HeldRate(std::int32_t asked, std::size_t ids, std::chrono::nanoseconds exchange) {
  const double carried = BusRoundRate(ids, exchange);
  if (carried <= 0 || carried >= asked) {
    return asked;
  }
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::floor(carried)));
}

std::chrono::nanoseconds MeasurePositionExchange(DeviceBus& bus,
                                                 const std::vector<std::int32_t>& ids,
                                                 const std::vector<std::int32_t>& targets,
                                                 int rounds) {
  std::vector<std::int64_t> micros;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < ids.size() && i < targets.size(); ++i) {
      // As the player sends them: back to back.
      const Transfer t =
          bus.Poll(PositionFrame(IndexForId(ids[i]), targets[i]), kPositionReplyLength);
      // Unanswered exchanges are left out, so their waiting time does not distort the median.
      if (t.Ok()) {
        micros.push_back(t.micros);
      }
    }
  }
  if (micros.empty()) {
    return std::chrono::nanoseconds(0);
  }
  // The median: what the line takes, not the odd exchange a busy host held up (a round late
  // through that is left out, so the play keeps to its time).
  std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2),
                   micros.end());
  // Only this place is sure to be in sorted order after nth_element. With 15 samples it is the
  // eighth smallest; with an even count it is the upper of the two middle ones.
  return std::chrono::microseconds(micros[micros.size() / 2]);
}

MotionPath::MotionPath(const Motion& motion, std::vector<std::int32_t> start, std::int32_t loops)
    : start_(std::move(start)), loops_(loops) {
  for (const MotionStep& step : motion.steps) {
    const MotionPose* pose = motion.FindPose(step.pose);
    // A pose that is not found is replaced by the start positions. It has to be the member start_,
    // since the parameter has been moved from by now.
    poses_.push_back(pose != nullptr ? pose->positions : start_);
    sequence_ms_ += step.ms;
    // Ends are running sums: steps of 1000 and 500 ms give 1000 and 1500.
    ends_.push_back(sequence_ms_);
  }
}

std::optional<double> MotionPath::TotalMs() const {
  if (loops_ <= 0) {
    return std::nullopt;
  }
  return sequence_ms_ * loops_;
}

// With steps of 1000 and 500 ms, 1750 ms lies in the second pass (pass = 1) at 250 ms, a quarter
// through step 1. That pass sets out from the last pose, so going from 7500 to 8500 gives 7750.
std::int32_t MotionPath::TargetAt(double ms, std::size_t index) const {
  if (poses_.empty() || sequence_ms_ <= 0) {
    return start_.at(index);
  }
  if (const std::optional<double> total = TotalMs(); total && ms >= *total) {
    return poses_.back().at(index);
  }
  ms = std::max(0.0, ms);
  const double pass = std::floor(ms / sequence_ms_);
  const double within = ms - pass * sequence_ms_;
  // The first step that ends after this moment. A time exactly on a boundary falls in the
  // following step with nothing done yet, which yields the pose just reached. A step of no length
  // is never picked, so the division below cannot be by zero.
  const std::size_t step = static_cast<std::size_t>(
      std::upper_bound(ends_.begin(), ends_.end(), within) - ends_.begin());
  if (step >= ends_.size()) {
    return poses_.back().at(index);
  }
  const double begin = step == 0 ? 0.0 : ends_[step - 1];
  const std::int32_t from = step > 0 ? poses_[step - 1].at(index)
                                     : (pass == 0 ? start_.at(index) : poses_.back().at(index));
  const std::int32_t to = poses_[step].at(index);
  const double done = (within - begin) / (ends_[step] - begin);
  return from + static_cast<std::int32_t>(std::lround(done * (to - from)));
}

// 1000 ms at rate 50 gives 50 rounds; 30 ms gives 1.5, cut to 1. The product is formed in 64 bits
// before dividing.
std::int64_t RoundsInStep(std::int32_t ms, std::int32_t rate) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(ms) * std::max(1, rate) / 1000);
}

std::vector<StepSchedule> ScheduleSteps(const Motion& motion, std::int32_t rate) {
  std::vector<StepSchedule> out;
  for (const MotionStep& step : motion.steps) {
    out.push_back({step.pose, step.ms, RoundsInStep(step.ms, rate)});
  }
  return out;
}

// Summed step by step because each step rounds on its own: two steps of 30 ms at rate 50 make 2
// rounds, where 60 ms taken as one would make 3.
std::int64_t SequenceRounds(const Motion& motion, std::int32_t rate) {
  std::int64_t rounds = 0;
  for (const MotionStep& step : motion.steps) {
    rounds += RoundsInStep(step.ms, rate);
  }
  return rounds;
}

// Blocks until the play is over. start needs an entry for each of motion.ids, since the path and
// last_targets are indexed by joint.
PlayStats PlayMotion(DeviceBus& bus, const Motion& motion, const std::vector<std::int32_t>& start,
                     const PlayOptions& options) {
  PlayStats stats;
  const MotionPath path(motion, start, options.loops);
  const double slot_ms = std::chrono::duration<double, std::milli>(options.slot).count();
  const double late_ms = std::chrono::duration<double, std::milli>(options.late_after).count();
  std::vector<std::int32_t> misses(motion.ids.size(), 0);
  stats.last_targets = start;
  const auto stopped = [&] { return options.stopped && options.stopped(); };

  const Clock::time_point t0 = Clock::now();
  double step_begin = 0;
  // Sends one round, and counts it only if every joint had its frame. A stop or a lost joint
  // leaves the round partly sent, with the earlier joints already given their new targets.
  const auto play_round = [&](double due, double step_end) {
    for (std::size_t i = 0; i < motion.ids.size(); ++i) {
      if (stopped()) {
        stats.stopped = true;
        return;
      }
      PlayedFrame frame;
      frame.id = motion.ids[i];
      frame.due_ms = due + static_cast<double>(i) * slot_ms;
      // In a step's last round the joints after the first are due past the step's end. Without the
      // cap their targets would already be heading for the next pose.
      frame.target = path.TargetAt(std::min(frame.due_ms, step_end), i);
      if (i < options.limits.size()) {
        // Held before sending, so the frame, last_targets and on_frame all see the limited target.
        frame.target = std::clamp(frame.target, options.limits[i].lower, options.limits[i].upper);
      }
      frame.at_ms = MsSince(t0, Clock::now());
      // Back to back with the frame before: after a clean answer the line is only looked at.
      const Frame sent = PositionFrame(IndexForId(frame.id), frame.target);
      const Transfer t = bus.Poll(sent, kPositionReplyLength);
      frame.answered = t.Ok();
      if (frame.answered) {
        // Shown and kept, never moved by: a garbled answer shows as no position.
        frame.position = SoundPositionAnswer(t, sent);
      }
      ++stats.frames;
      stats.last_targets[i] = frame.target;
      const double late = frame.at_ms - frame.due_ms;
      if (late > late_ms) {
        ++stats.late;
      }
      stats.max_late_ms = std::max(stats.max_late_ms, late);
      if (frame.answered) {
        // Only misses in a row count; one answer clears the joint's tally.
        misses[i] = 0;
      } else {
        ++stats.unanswered;
        if (++misses[i] >= options.max_misses) {
          // The return waits until on_frame has run, so the frame that lost the joint is still
          // reported.
          stats.lost_id = frame.id;
        }
      }
      if (options.on_frame) {
        options.on_frame(frame);
      }
      if (stats.lost_id) {
        return;
      }
    }
    ++stats.rounds;
  };
  for (std::int32_t pass = 0; options.loops == 0 || pass < options.loops; ++pass) {
    for (const MotionStep& step : motion.steps) {
      const std::int64_t rounds = RoundsInStep(step.ms, options.rate);
      const double step_end = step_begin + step.ms;
      for (std::int64_t j = 1; j <= rounds; ++j) {
        // Round j is due at the end of its share of the step: 1000 ms in 50 rounds gives 20, 40
        // and so on to 1000.
        const double due = step_begin + static_cast<double>(step.ms) * static_cast<double>(j) /
                                            static_cast<double>(rounds);
        const double next = step_begin + static_cast<double>(step.ms) * static_cast<double>(j + 1) /
                                             static_cast<double>(rounds);
        // A bus more than a round behind leaves out the rounds already past (never a step's
        // last), so the play keeps to its time.
        if (j < rounds && MsSince(t0, Clock::now()) > next) {
          ++stats.dropped;
          continue;
        }
        // The wait, in short naps so a stop is seen at once.
        for (;;) {
          if (stopped()) {
            stats.stopped = true;
            break;
          }
          // Less than a fifth of a millisecond early is on time: a nap that short costs more
          // than it waits.
          const double left = due - MsSince(t0, Clock::now());
          if (left <= 0.2) {
            break;
          }
          std::this_thread::sleep_until(
              Clock::now() +
              std::chrono::microseconds(static_cast<std::int64_t>(std::min(left, 20.0) * 1000.0)));
        }
        if (!stats.stopped) {
          play_round(due, step_end);
        }
        if (stats.stopped || stats.lost_id) {
          stats.duration_ms = MsSince(t0, Clock::now());
          return stats;
        }
      }
      // Moves on by the step's nominal time, not by the clock, so delays do not add up from step
      // to step.
      step_begin = step_end;
    }
  }
  stats.duration_ms = MsSince(t0, Clock::now());
  return stats;
}

}  // namespace tunedeck
