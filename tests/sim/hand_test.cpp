// A hand on a virtual joint: the control commands hand and sweep move a servo's position from
// outside, and the free frame answers it as it moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/protocol/frames.h"
#include "sim/control.h"
#include "sim/raw_port.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = std::make_unique<RawPort>(device_->Start());
    ASSERT_TRUE(port_->ok());
  }
  // The position the free frame of `id` answers.
  std::optional<std::int32_t> Free(std::int32_t id) {
    return ReplyPosition(Exchange(FreeFrame(IndexForId(id)), kFreeReplyLength));
  }
  Bytes Exchange(const Bytes& frame, std::int32_t length) {
    port_->Drain(0ms);
    if (!port_->Write(frame)) {
      return {};
    }
    return port_->Read(static_cast<std::size_t>(length), 2000ms);
  }
  ServoState Servo(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s;
      }
    }
    return {};
  }

  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<RawPort> port_;
};

TEST_F(HandTest, TheFreeFrameAnswersASweepAsItMovesAndItsEndAfterwards) {
  ASSERT_EQ(Free(1), VirtualDevice::kStartPosition);  // limp from here on
  ASSERT_EQ(RunControlCommand(*device_, "sweep 1 4000 8000 400"), "ok");
  std::vector<std::int32_t> seen;
  const auto end = Clock::now() + 600ms;
  while (Clock::now() < end) {
    const std::optional<std::int32_t> p = Free(1);
    ASSERT_TRUE(p);
    seen.push_back(*p);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(seen.size(), 10u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(seen[i - 1], seen[i]) << "sample " << i;
  }
  EXPECT_GE(seen.front(), 4000);
  EXPECT_LT(seen.front(), 5000);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 5000 && p < 7000; }));
  EXPECT_EQ(seen.back(), 8000);
  EXPECT_EQ(Free(4), VirtualDevice::kStartPosition);  // the other joint was not touched

  // Put by hand: limp, it stays there.
  ASSERT_EQ(RunControlCommand(*device_, "hand 1 9100"), "ok");
  EXPECT_EQ(Free(1), 9100);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Free(1), 9100);
}

TEST_F(HandTest, AServoNotLimpHoldsWhereTheHandLeftItAndAPositionFrameTakesOver) {
  ASSERT_EQ(RunControlCommand(*device_, "hand 4 5000"), "ok");
  EXPECT_FALSE(Servo(4).motion.free);
  EXPECT_EQ(Servo(4).motion.position, 5000);
  EXPECT_EQ(Servo(4).motion.target, 5000);

  // Mid-sweep the motor takes the joint from where the hand has it, and no jump to the sweep's
  // end follows.
  ASSERT_EQ(RunControlCommand(*device_, "sweep 4 4000 10000 10000"), "ok");
  std::this_thread::sleep_for(100ms);
  const Bytes reply = Exchange(PositionFrame(IndexForId(4), 4000), kFreeReplyLength);
  const std::optional<std::int32_t> taken = ReplyPosition(reply);
  ASSERT_TRUE(taken);
  EXPECT_GT(*taken, 4000);
  EXPECT_LT(*taken, 7000);  // far from the sweep's end, however late this runs
  std::this_thread::sleep_for(50ms);
  const MotionState after = Servo(4).motion;
  EXPECT_EQ(after.target, 4000);
  EXPECT_LE(after.position, *taken);
  EXPECT_GE(after.position, 4000);
}

TEST_F(HandTest, BadCommandsAnswerAnErrorAndMoveNothing) {
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"hand 40 5000", "error: not an ID 0..31: 40"},
      {"hand 8 5000", "error: no device with ID 8"},
      {"hand 1 16384", "error: not a position 0..16383: 16384"},
      {"hand 1 -5", "error: not a position 0..16383: -5"},
      {"sweep 1 4000 5x 100", "error: not a position 0..16383: 5x"},
      {"sweep 1 4000 5000 -1", "error: not a time 0..3600000 ms: -1"},
      {"sweep 1 4000 5000", "error: unknown command: sweep 1 4000 5000"},
      {"hand 1 5000 6000", "error: unknown command: hand 1 5000 6000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunControlCommand(*device_, c.line), c.answer);
  }
  EXPECT_EQ(Servo(1).motion.position, VirtualDevice::kStartPosition);
}

}  // namespace
}  // namespace tunedeck
