// A taught range holds only samples their neighbours confirm: a false answer on the line never
// becomes a limit.
#include "core/teach/range_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tunedeck {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int32_t kJoint = 4;

struct SampleRun {
  const char* name;
  std::vector<std::int32_t> samples;  // one every 2 ms
  std::int32_t min;
  std::int32_t max;
  std::int32_t present;
  std::int64_t unconfirmed;
};

class RangeTrackerRunTest : public ::testing::TestWithParam<SampleRun> {};

TEST_P(RangeTrackerRunTest, KeepsWhatItsNeighboursConfirm) {
  const SampleRun& run = GetParam();
  RangeTracker tracker;
  Clock::time_point at{};
  for (const std::int32_t p : run.samples) {
    tracker.Offer(kJoint, p, at);
    at += milliseconds(2);
  }
  const ObservedRange r = tracker.Range(kJoint);
  ASSERT_TRUE(r.Seen());
  EXPECT_EQ(r.min, run.min);
  EXPECT_EQ(r.max, run.max);
  EXPECT_EQ(r.present, run.present);
  EXPECT_EQ(r.unconfirmed, run.unconfirmed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RangeTrackerRunTest,
    ::testing::Values(
        // A sweep: every sample but the last (nothing after it yet).
        SampleRun{"Sweep", {5000, 5020, 5040, 5060, 5080}, 5000, 5060, 5060, 0},
        // A spike in the middle, high or low: it and both its neighbours are left out.
        SampleRun{"SpikeHigh", {6000, 6000, 6000, 11900, 6000, 6000, 6000}, 6000, 6000, 6000, 3},
        SampleRun{"SpikeLow", {6000, 6000, 6000, 3600, 6000, 6000, 6000}, 6000, 6000, 6000, 3},
        // A false first sample: nothing before it to agree with, and the next disagrees.
        SampleRun{"FirstFalse", {9990, 6000, 6000, 6000}, 6000, 6000, 6000, 2},
        // A false last sample confirms nothing, and is itself never confirmed.
        SampleRun{"LastFalse", {6000, 6000, 6000, 3700}, 6000, 6000, 6000, 1},
        // The last bit flickers on a joint that stands still.
        SampleRun{"Jitter", {7000, 7004, 6999, 7003, 7000}, 6999, 7004, 7003, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeTrackerTest, AFarSampleCountsWhenTheJointHadTheTimeToGetThere) {
  RangeTracker tracker;
  const Clock::time_point t0{};
  // 3000 units: too far in 2 ms, not in a second.
  tracker.Offer(kJoint, 6000, t0);
  tracker.Offer(kJoint, 6000, t0 + milliseconds(2));
  tracker.Offer(kJoint, 9000, t0 + milliseconds(1002));
  tracker.Offer(kJoint, 9000, t0 + milliseconds(1004));
  EXPECT_EQ(tracker.Range(kJoint).min, 6000);
  EXPECT_EQ(tracker.Range(kJoint).max, 9000);
  EXPECT_EQ(tracker.Range(kJoint).unconfirmed, 0);

  // Cleared, a new teaching does not take its first neighbour from the old one.
  tracker.Clear();
  tracker.Offer(kJoint, 4000, t0 + milliseconds(1006));
  EXPECT_FALSE(tracker.Range(kJoint).Seen());
  tracker.Offer(kJoint, 4000, t0 + milliseconds(1008));
  EXPECT_EQ(tracker.Range(kJoint).min, 4000);
  EXPECT_EQ(tracker.Range(kJoint).unconfirmed, 0);
}

}  // namespace
}  // namespace tunedeck
