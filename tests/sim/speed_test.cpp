// The virtual servo moves toward its target at the speed its live speed setting gives (64 units
// a second a step), and a speed write changes the pace of a move under way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/protocol/frames.h"
#include "sim/raw_port.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSpeedIdx = IndexForId(2);

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(SimSpeedTest, TheMoveFollowsTheSpeedSetting) {
  DeviceOptions options;
  options.id = 2;
  options.pace = false;
  VirtualDevice device(options);
  device.SetPosition(5000);
  RawPort port(device.Start());
  ASSERT_TRUE(port.ok());

  // Speed 20: 1280 units a second; the move below takes about 4.7 s.
  ASSERT_EQ(port.Exchange(SpeedWriteFrame(kSpeedIdx, 20), 5).size(), 5u);
  const Clock::time_point before = Clock::now();
  ASSERT_EQ(port.Exchange(PositionFrame(kSpeedIdx, 11000), 6).size(), 6u);
  const Clock::time_point after = Clock::now();
  std::this_thread::sleep_for(300ms);
  Clock::time_point at = Clock::now();
  std::int32_t moved = device.Motion().position - 5000;
  EXPECT_GE(moved, static_cast<std::int32_t>(1280 * Seconds(at - after)) - 1);
  EXPECT_LE(moved, static_cast<std::int32_t>(1280 * Seconds(Clock::now() - before)) + 1);

  // Twice the speed, twice the pace from the moment it is written.
  const Clock::time_point read_before = Clock::now();
  const std::int32_t from = device.Motion().position;
  ASSERT_EQ(port.Exchange(SpeedWriteFrame(kSpeedIdx, 40), 5).size(), 5u);
  const Clock::time_point write_after = Clock::now();
  std::this_thread::sleep_for(300ms);
  at = Clock::now();
  moved = device.Motion().position - from;
  const Clock::time_point last = Clock::now();
  // Until the write took effect the old pace ran; after it, the new one.
  EXPECT_GE(moved, static_cast<std::int32_t>(2560 * Seconds(at - write_after)) - 2);
  EXPECT_LE(moved, static_cast<std::int32_t>(2560 * Seconds(last - read_before)) + 2);
  EXPECT_EQ(device.Motion().target, 11000);
  device.Stop();
}

}  // namespace
}  // namespace tunedeck
