// The player: the path between poses, the schedule of rounds, the rate held to the bus, and a
// play on a chain of virtual servos (the frames' targets, its time, stopping, a joint lost).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/motion/player.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

Motion ArmMotion() {
  Motion m;
  m.ids = {1, 4};
  m.poses = {{"stand", {7500, 7500}, 1}, {"wave", {9000, 6000}, 5}};
  m.steps = {{"stand", 1000, 0}, {"wave", 500, 0}, {"stand", 500, 0}};
  return m;
}

TEST(MotionPathTest, LinearFromTheStartThroughEachPose) {
  const MotionPath once(ArmMotion(), {6000, 8000}, 1);
  EXPECT_EQ(once.SequenceMs(), 2000);
  EXPECT_EQ(once.TotalMs(), 2000);
  const struct {
    double ms;
    std::int32_t id1, id4;
  } rows[] = {
      {-5, 6000, 8000},   {0, 6000, 8000},    {500, 6750, 7750},
      {1000, 7500, 7500}, {1250, 8250, 6750}, {1500, 9000, 6000},
      {1750, 8250, 6750}, {2000, 7500, 7500}, {9999, 7500, 7500},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(once.TargetAt(r.ms, 0), r.id1) << r.ms;
    EXPECT_EQ(once.TargetAt(r.ms, 1), r.id4) << r.ms;
  }
  // A second pass starts where the first ended; an endless play has no end.
  Motion m = ArmMotion();
  m.steps.back().pose = "wave";
  const MotionPath twice(m, {6000, 8000}, 2);
  EXPECT_EQ(twice.TotalMs(), 4000);
  EXPECT_EQ(twice.TargetAt(2500, 0), 8250);  // halfway from wave's 9000 back to stand's 7500
  const MotionPath endless(m, {6000, 8000}, 0);
  EXPECT_FALSE(endless.TotalMs());
  EXPECT_EQ(endless.TargetAt(20000 + 500, 0), twice.TargetAt(2500, 0));
  EXPECT_EQ(endless.TargetAt(20000 + 2000, 1), 6000);
}

TEST(ScheduleTest, RoundsPerStepAndTheRateTheBusCarries) {
  std::vector<std::int64_t> rounds;
  for (const StepSchedule& s : ScheduleSteps(ArmMotion(), 50)) {
    rounds.push_back(s.rounds);
  }
  EXPECT_THAT(rounds, ElementsAre(50, 25, 25));
  // A step shorter than the rate's period still gets its one round, at its end.
  Motion m = ArmMotion();
  m.steps = {{"stand", 30, 0}, {"wave", 20, 0}, {"stand", 61, 0}};
  rounds.clear();
  for (const StepSchedule& s : ScheduleSteps(m, 50)) {
    rounds.push_back(s.rounds);
  }
  EXPECT_THAT(rounds, ElementsAre(1, 1, 3));
  EXPECT_EQ(SequenceRounds(m, 50), 5);
  EXPECT_EQ(SequenceRounds(m, 1000), 111);

  EXPECT_EQ(HeldRate(50, 18, 1ms), 50);    // 55 rounds a second carried
  EXPECT_EQ(HeldRate(1000, 3, 1ms), 333);  // held
  EXPECT_EQ(HeldRate(1000, 32, 40ms), 1);  // never below one
  EXPECT_EQ(HeldRate(70, 3, 0ns), 70);     // nothing measured: as asked
  EXPECT_EQ(PositionExchangeWireTime(100us), 600us);
}

class PlayTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    Connect(options);
  }
  // Each ID's position frame targets in the order they went out.
  std::map<std::int32_t, std::vector<std::int32_t>> Targets() const {
    std::map<std::int32_t, std::vector<std::int32_t>> out;
    for (const FrameLogEntry& e : device_->Log()) {
      if (ClassifyFrame(e.bytes) == FrameKind::kPosition) {
        out[e.bytes[0] & kIdMask].push_back(e.bytes[1] * 128 + e.bytes[2]);
      }
    }
    return out;
  }
};

TEST_F(PlayTest, TargetsRunMonotonicallyToEachPoseInTheSequencesTime) {
  Motion m = ArmMotion();
  m.steps = {{"wave", 1200, 0}, {"stand", 800, 0}};
  PlayOptions options;
  options.rate = 50;
  const PlayStats stats = PlayMotion(*bus_, m, {6000, 8000}, options);
  ASSERT_TRUE(stats.Completed());
  EXPECT_EQ(stats.unanswered, 0);
  EXPECT_EQ(stats.rounds + stats.dropped, SequenceRounds(m, 50));
  // Rounds a busy machine leaves behind are dropped so the play keeps its time; how many, and
  // how well the time is kept, is the benchmark's to judge (bench/motion_bench).
  EXPECT_EQ(stats.frames, 2 * stats.rounds);
  EXPECT_THAT(stats.last_targets, ElementsAre(7500, 7500));

  const auto targets = Targets();
  // ID 1: up from 6000 to wave's 9000, then down to 7500; ID 4: down to 6000, up to 7500.
  const struct {
    std::int32_t id, turn, end;
    bool up;
  } joints[] = {{1, 9000, 7500, true}, {4, 6000, 7500, false}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& j = joints[i];
    const std::vector<std::int32_t>& t = targets.at(j.id);
    ASSERT_GE(t.size(), 2u);  // a step's last round is never dropped
    // Each step ends on its pose.
    const auto turn = std::find(t.begin(), t.end(), j.turn);
    ASSERT_NE(turn, t.end()) << "ID " << j.id << " never sent " << j.turn;
    const auto rising = [](auto a, auto b) { return std::is_sorted(a, b); };
    const auto falling = [](auto a, auto b) { return std::is_sorted(a, b, std::greater<>()); };
    EXPECT_TRUE(j.up ? rising(t.begin(), turn + 1) : falling(t.begin(), turn + 1)) << j.id;
    EXPECT_TRUE(j.up ? falling(turn, t.end()) : rising(turn, t.end())) << j.id;
    EXPECT_EQ(t.back(), j.end);
    EXPECT_EQ(device_->Servos()[i].motion.target, j.end);
  }
}

TEST_F(PlayTest, AStopEndsThePlayAtOnce) {
  std::int64_t frames = 0;
  PlayOptions options;
  options.loops = 0;
  options.on_frame = [&](const PlayedFrame&) { ++frames; };
  options.stopped = [&] { return frames >= 7; };
  const PlayStats stats = PlayMotion(*bus_, ArmMotion(), {6000, 8000}, options);
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(stats.frames, 7);
  EXPECT_LT(stats.duration_ms, 500);
}

TEST_F(PlayTest, AJointThatStopsAnsweringEndsThePlay) {
  PlayOptions options;
  options.rate = 200;
  options.on_frame = [&](const PlayedFrame& f) {
    if (f.at_ms > 100 && f.id == 1) {
      device_->DetachId(4);
    }
  };
  const PlayStats stats = PlayMotion(*bus_, ArmMotion(), {6000, 8000}, options);
  EXPECT_FALSE(stats.Completed());
  EXPECT_EQ(stats.lost_id, 4);
  EXPECT_EQ(stats.unanswered, options.max_misses);
  EXPECT_LT(stats.duration_ms, 1000);
}

TEST_F(PlayTest, TheMeasuredExchangeChangesNoTarget) {
  const std::chrono::nanoseconds t = MeasurePositionExchange(*bus_, {1, 4}, {7000, 8000}, 2);
  EXPECT_GT(t, 0ns);
  EXPECT_LT(t, 100ms);
  EXPECT_EQ(Targets().at(1), (std::vector<std::int32_t>{7000, 7000}));
  device_->DetachId(1);
  device_->DetachId(4);
  EXPECT_EQ(MeasurePositionExchange(*bus_, {1, 4}, {7000, 8000}, 1), 0ns);
}

}  // namespace
}  // namespace tunedeck
