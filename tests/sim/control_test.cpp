// Swapping the servo on the line through the virtual device's control commands.
#include "sim/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/protocol/parameter_block.h"
#include "raw_port.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

// One unpaced servo of ID 1 and the host end of its line. Tests change the device through
// RunControlCommand and see the effect on the line through Exchange.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.id = 1;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = std::make_unique<RawPort>(device_->Start());
    // A failure here skips the test body, so the tests can use the port without checking it again.
    ASSERT_TRUE(port_->ok());
  }
  void TearDown() override {
    port_.reset();
    device_->Stop();
  }
  // The bytes that come back for `frame` within 100 ms (echo included).
  Bytes Exchange(const Frame& frame, std::size_t expect) {
    // Drops what an earlier exchange left behind, without waiting, so the result starts with the
    // echo of this frame.
    port_->Read(256, 0ms);
    EXPECT_TRUE(port_->Write(frame));
    Bytes got = port_->Read(expect, 100ms);
    // Looks past the expected length. Without it, a reply of 6 bytes would be cut to 5 and two
    // servos would pass for one.
    const Bytes more = port_->Read(8, 5ms);
    got.insert(got.end(), more.begin(), more.end());
    return got;
  }

  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<RawPort> port_;
};

TEST_F(ControlTest, DetachLeavesOnlyTheEchoAndAttachBringsAFreshServo) {
  ASSERT_EQ(RunControlCommand(*device_, "attach 1"), "ok");
  // The echo of 4 bytes and one answer byte.
  EXPECT_EQ(Exchange(IdWriteFrame(IndexForId(5)), 5).size(), 5u);  // now ID 5
  EXPECT_EQ(RunControlCommand(*device_, "detach"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "status"), "detached");
  EXPECT_EQ(Exchange(IdReadFrame(), 5), IdReadFrame());
  // A frame sent while detached has no effect on the servo that comes next.
  ParameterBlock block{};
  // Two values that stand out from the zeros around them, so a blank or shifted block would not
  // compare equal.
  block[54] = 0x0C;
  block[57] = 0x0F;
  EXPECT_EQ(Exchange(IdWriteFrame(IndexForId(20)), 5), IdWriteFrame(IndexForId(20)));
  ASSERT_EQ(RunControlCommand(*device_, "attach 9 " + BlockToHex(block)), "ok");
  // The answer byte is 0xE0 plus the ID, so 9 gives E9. An ID write kept from the detached time
  // would have shown as F4, for 20.
  EXPECT_EQ(Exchange(IdReadFrame(), 5), (Bytes{0xE0, 0, 0, 0, 0xE9}));
  const Bytes read = Exchange(BlockReadFrame(IndexForId(9)), 62);
  // Two bytes of echo and 60 of answer. This must hold before the block is taken out of the reply
  // below.
  ASSERT_EQ(read.size(), 62u);
  EXPECT_EQ(ParameterBlock(*ReplyBlock(read)), block);
  EXPECT_EQ(RunControlCommand(*device_, "status"), "ID 9 BLOCK " + BlockToHex(block));
}

TEST_F(ControlTest, TwoDevicesAnswerOneByteLongUntilTheNextSwap) {
  ASSERT_EQ(RunControlCommand(*device_, "two"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "status").rfind("two ID 1 BLOCK ", 0), 0u);
  // Both servos answer E1, one a byte later than the other, so the line carries 4 + 2 bytes. The
  // second exchange shows that the state lasts beyond one frame.
  EXPECT_EQ(Exchange(IdReadFrame(), 5).size(), 6u);
  EXPECT_EQ(Exchange(IdReadFrame(), 5).size(), 6u);
  // Attaching replaces both servos here, so a single answer comes back.
  ASSERT_EQ(RunControlCommand(*device_, "attach 2"), "ok");
  EXPECT_EQ(Exchange(IdReadFrame(), 5), (Bytes{0xE0, 0, 0, 0, 0xE2}));
  ASSERT_EQ(RunControlCommand(*device_, "detach"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "two"), "error: no device on the line");
  EXPECT_FALSE(device_->SecondDevice());
}

struct BadCommand {
  const char* line;
  // Only the start of the reply is compared, since the rest may quote the argument.
  const char* reply_start;
};

// ControlTest is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class BadControlTest : public ControlTest, public ::testing::WithParamInterface<BadCommand> {};

TEST_P(BadControlTest, IsRefusedAndChangesNothing) {
  const std::string before = RunControlCommand(*device_, "status");
  // The message runs the command again, but only when the check fails.
  EXPECT_EQ(RunControlCommand(*device_, GetParam().line).rfind(GetParam().reply_start, 0), 0u)
      << RunControlCommand(*device_, GetParam().line);
  EXPECT_EQ(RunControlCommand(*device_, "status"), before);
}

// A bare attach is unknown, though a bare detach is valid. 0102 is good hex but too short for a
// block, while ZZ is not hex at all.
INSTANTIATE_TEST_SUITE_P(Lines, BadControlTest,
                         ::testing::Values(BadCommand{"", "error: empty"},
                                           BadCommand{"attach", "error: unknown"},
                                           BadCommand{"attach 32", "error: not an ID"},
                                           BadCommand{"attach -1", "error: not an ID"},
                                           BadCommand{"attach 3x", "error: not an ID"},
                                           BadCommand{"attach 3 0102", "error: not a block"},
                                           BadCommand{"attach 3 ZZ", "error: not a block"},
                                           BadCommand{"detach now", "error: unknown"},
                                           BadCommand{"reboot", "error: unknown"}));

TEST_F(ControlTest, SwapsWhileFramesFlowKeepEveryAnswerWhole) {
  ASSERT_EQ(RunControlCommand(*device_, "attach 4"), "ok");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      // The same ID each time, so a whole answer has just one possible form and a torn one stands
      // out.
      RunControlCommand(*device_, i % 2 ? "detach" : "attach 4");
      std::this_thread::sleep_for(1ms);
    }
  });
  // Only this thread uses the port; the swapper touches just the device. The check inside does not
  // return on failure, which would destroy a thread not yet joined and end the process.
  for (int i = 0; i < 40; ++i) {
    const Bytes got = Exchange(IdReadFrame(), 5);
    // Either only the echo, or the echo and the answer of the servo of ID 4.
    EXPECT_TRUE(got == IdReadFrame() || got == (Bytes{0xE0, 0, 0, 0, 0xE4})) << HexBytes(got);
  }
  // Must come before the join, as the swapper loops until it sees this.
  stop = true;
  swapper.join();
}

}  // namespace
}  // namespace tunedeck
