// A run of single readings keeps a reading only when the one before or after it agrees: a lone
// well-formed but false reading is never kept, an unreadable one breaks no run, a reading waits
// for its successor only when nothing before it agreed, and readings far apart confirm nothing.
#include <gtest/gtest.h>

#include "core/device/position_read.h"

namespace tunedeck {
namespace {

using Clock = ConfirmedReadings::Clock;
using std::chrono::milliseconds;

std::vector<std::int32_t> Positions(const std::vector<ConfirmedReadings::Reading>& readings) {
  std::vector<std::int32_t> out;
  for (const ConfirmedReadings::Reading& r : readings) {
    out.push_back(r.position);
  }
  return out;
}

TEST(ConfirmedReadingsTest, KeepsAReadingOnlyWhenANeighbourAgrees) {
  const Clock::time_point t0 = Clock::now();
  ConfirmedReadings run;
  struct Step {
    int ms;
    std::optional<std::int32_t> position;
    std::vector<std::int32_t> kept;
    bool present_unknown;
  };
  const Step steps[] = {
      {0, 6400, {}, false},            // nothing before it: it waits for the next
      {2, 6402, {6400, 6402}, false},  // confirms the one before too
      {4, 6404, {6404}, false},
      {6, 11034, {}, false},  // noise within the digits: nothing agrees (6404 stays present)
      {8, std::nullopt, {}, true},
      {10, 6406, {}, true},  // the false one before it confirms nothing
      {12, 6406, {6406, 6406}, false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Positions(run.Take(s.position, t0 + milliseconds(s.ms))), s.kept) << s.ms;
    EXPECT_EQ(run.PresentUnknown(), s.present_unknown) << s.ms;
  }
}

TEST(ConfirmedReadingsTest, ReadingsTooFarApartConfirmNothing) {
  const Clock::time_point t0 = Clock::now();
  // 600 units in 150 ms is well within what a joint travels, but over such a gap nearly any
  // reading would agree.
  const auto late = t0 + kConfirmGap + milliseconds(50);
  ConfirmedReadings run;
  EXPECT_TRUE(run.Take(6400, t0).empty());
  EXPECT_TRUE(run.Take(7000, late).empty());
  EXPECT_TRUE(run.PresentUnknown());
  ConfirmedReadings patient(std::chrono::seconds(1));
  patient.Take(6400, t0);
  EXPECT_EQ(Positions(patient.Take(7000, late)), (std::vector<std::int32_t>{6400, 7000}));
  // Reset starts a new run with the same patience.
  patient.Reset();
  EXPECT_TRUE(patient.Take(7000, late).empty());
  EXPECT_EQ(Positions(patient.Take(7600, late + milliseconds(500))),
            (std::vector<std::int32_t>{7000, 7600}));
}

}  // namespace
}  // namespace tunedeck
