// Live samples: an answer that is not sound is told from no answer at all, and a reading counts
// only once its neighbours confirm it, so a well-formed but false one never does; an unreadable
// one breaks no run, and readings far apart are no neighbours.
#include "core/device/live_samples.h"

#include <gtest/gtest.h>

#include "support/bus_test.h"

namespace tunedeck {
namespace {

using Clock = ConfirmedReadings::Clock;
using std::chrono::milliseconds;

TEST(ConfirmedReadingsTest, AReadingCountsOnlyOnceItsNeighboursConfirmIt) {
  const Clock::time_point t0 = Clock::now();
  ConfirmedReadings run;
  struct Step {
    int ms;
    std::optional<std::int32_t> position;
    std::optional<std::int32_t> counted;
    bool present_unknown;
  };
  const Step steps[] = {
      {0, 6400, std::nullopt, false},  // the run's first: it waits for the next
      {2, 6402, 6400, false},
      {4, 6404, 6402, false},
      {6, 11034, std::nullopt, true},  // noise within the digits: nothing agrees with it
      {8, std::nullopt, std::nullopt, true},
      {10, 6406, std::nullopt, true},   // disagrees with the false one before it
      {12, 6406, std::nullopt, false},  // confirms it, but it did not agree with its own before
      {14, 6407, 6406, false},
  };
  for (const Step& s : steps) {
    const std::optional<ConfirmedReadings::Reading> counted =
        run.Take(s.position, t0 + milliseconds(s.ms));
    EXPECT_EQ(counted ? std::optional(counted->position) : std::nullopt, s.counted) << s.ms;
    EXPECT_EQ(run.PresentUnknown(), s.present_unknown) << s.ms;
  }
}

TEST(ConfirmedReadingsTest, ReadingsFarApartAreNoNeighbours) {
  const Clock::time_point t0 = Clock::now();
  // 600 units in 150 ms is well within what a joint travels, but over such a gap nearly any
  // reading would agree: the later one starts a run of its own.
  const Clock::time_point late = t0 + kConfirmGap + milliseconds(50);
  ConfirmedReadings run;
  run.Take(6400, t0);
  EXPECT_FALSE(run.Take(7000, late));
  EXPECT_EQ(run.Take(7001, late + milliseconds(1))->position, 7000);
  ConfirmedReadings patient(std::chrono::seconds(1));
  patient.Take(6400, t0);
  EXPECT_EQ(patient.Take(7000, late)->position, 6400);
  // Reset starts a new run with the same patience.
  patient.Reset();
  EXPECT_FALSE(patient.Take(7600, late));
  EXPECT_EQ(patient.Take(7000, late + milliseconds(500))->position, 7600);
}

class LiveSampleTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.id = 1;
    options.pace = false;
    Connect(options);
  }
};

TEST_F(LiveSampleTest, TellsAnUnsoundAnswerFromNoAnswer) {
  const LiveSample sound = SampleLimpJoint(*bus_, 1);
  EXPECT_TRUE(sound.answered);
  EXPECT_EQ(sound.position, VirtualDevice::kStartPosition);
  device_->InjectFault(Fault(FaultKind::kLong).OnlyFor(FrameKind::kFree));
  const LiveSample trailing = SampleLimpJoint(*bus_, 1);
  EXPECT_TRUE(trailing.answered);
  EXPECT_FALSE(trailing.position);
  device_->InjectFault(Fault(FaultKind::kGarbage).OnlyFor(FrameKind::kFree));
  const LiveSample garbled = SampleLimpJoint(*bus_, 1);
  EXPECT_TRUE(garbled.answered);
  EXPECT_FALSE(garbled.position);
  const LiveSample nobody = SampleLimpJoint(*bus_, 7);
  EXPECT_FALSE(nobody.answered);
  EXPECT_FALSE(nobody.position);
}

}  // namespace
}  // namespace tunedeck
