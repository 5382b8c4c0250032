// A chain of virtual servos on one line: each answers its own frames, the ID frames reach all.
#include <gtest/gtest.h>

#include <memory>

#include "core/protocol/frames.h"
#include "sim/command_line.h"
#include "sim/control.h"
#include "sim/raw_port.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

ParameterBlock BlockWith(std::uint8_t fill) {
  ParameterBlock b = VirtualDevice::DefaultBlock();
  b[40] = fill;
  b[41] = static_cast<std::uint8_t>(15 - fill);
  return b;
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = std::make_unique<RawPort>(device_->Start());
    ASSERT_TRUE(port_->ok());
  }
  // The frame, then everything that comes back within a short settle.
  Bytes Talk(const Bytes& frame, std::size_t expected) {
    port_->Drain(0ms);
    if (!port_->Write(frame)) {
      return {};
    }
    // In turn: the order in which a call's arguments run is not fixed.
    Bytes got = port_->Read(expected, 2000ms);
    return Cat(std::move(got), port_->Drain(50ms));
  }
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    for (const ServoState& s : device_->Servos()) {
      ids.push_back(s.id);
    }
    return ids;
  }

  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<RawPort> port_;
};

TEST_F(ChainTest, EachServoAnswersOnlyItsOwnFramesWithItsOwnState) {
  ASSERT_TRUE(device_->SetBlockOf(4, BlockWith(3)));
  ASSERT_TRUE(device_->SetBlockOf(9, BlockWith(11)));
  ASSERT_TRUE(device_->SetLiveOf(4, 30, 50));
  for (const auto& [id, block] : {std::pair{1, VirtualDevice::DefaultBlock()},
                                  std::pair{4, BlockWith(3)}, std::pair{9, BlockWith(11)}}) {
    const Frame frame = BlockReadFrame(IndexForId(id));
    const Bytes got = Talk(frame, frame.size() + 60);
    ASSERT_EQ(got.size(), frame.size() + 60) << "ID " << id;
    EXPECT_EQ(ParameterBlock(*ReplyBlock(got)), block) << "ID " << id;
  }
  EXPECT_EQ(Talk(StretchReadFrame(IndexForId(4)), 5),
            Cat(StretchReadFrame(IndexForId(4)), {0x24, SUB_STRETCH, 30}));
  EXPECT_EQ(Talk(SpeedReadFrame(IndexForId(9)), 5),
            Cat(SpeedReadFrame(IndexForId(9)), {0x29, SUB_SPEED, 100}));
  // An ID nobody holds: the line's echo, once, and nothing more.
  EXPECT_EQ(Talk(StretchReadFrame(IndexForId(2)), 5), StretchReadFrame(IndexForId(2)));

  // A move reaches only its servo.
  Talk(PositionFrame(IndexForId(9), 9000), kPositionReplyLength);
  const std::vector<ServoState> servos = device_->Servos();
  ASSERT_EQ(servos.size(), 3u);
  EXPECT_EQ(servos[0].motion.target, VirtualDevice::kStartPosition);
  EXPECT_EQ(servos[1].motion.target, VirtualDevice::kStartPosition);
  EXPECT_EQ(servos[2].motion.target, 9000);
}

TEST_F(ChainTest, TheIdFramesReachEveryServoAndTheirAnswersCombineByteOnByte) {
  // Three answers at the same moment are one byte on the wire: E1 AND E4 AND E9 is E0, which
  // reads as a lone servo of ID 0. Nothing in the reply tells that three answered.
  EXPECT_EQ(Talk(IdReadFrame(), 5), Cat(IdReadFrame(), {0xE0}));
  // Servos 2 and 3 read as ID 2, a real ID, and both take an ID write as one would.
  device_->AddServo(2, VirtualDevice::DefaultBlock());
  device_->AddServo(3, VirtualDevice::DefaultBlock());
  ASSERT_TRUE(device_->DetachId(1));
  ASSERT_TRUE(device_->DetachId(4));
  ASSERT_TRUE(device_->DetachId(9));
  EXPECT_EQ(Talk(IdReadFrame(), 5), Cat(IdReadFrame(), {0xE2}));
  EXPECT_EQ(Talk(IdWriteFrame(IndexForId(7)), 5), Cat(IdWriteFrame(IndexForId(7)), {0xE7}));
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{7, 7}));
  ASSERT_TRUE(device_->DetachId(7));
  device_->AddServo(1, VirtualDevice::DefaultBlock());
  device_->AddServo(4, VirtualDevice::DefaultBlock());
  device_->AddServo(9, VirtualDevice::DefaultBlock());
  ASSERT_TRUE(device_->DetachId(1));
  ASSERT_TRUE(device_->DetachId(9));
  EXPECT_EQ(Talk(IdReadFrame(), 5), Cat(IdReadFrame(), {0xE4}));

  // An ID write has no target: every servo on the line takes the new ID.
  device_->AddServo(12, VirtualDevice::DefaultBlock());
  Talk(IdWriteFrame(IndexForId(7)), 5);
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{7, 7}));
}

TEST_F(ChainTest, TwoServosOnOneIdAnswerAsTheCollisionPlays) {
  const Frame frame = StretchReadFrame(IndexForId(4));
  const Bytes alone = Talk(frame, 5);
  ASSERT_EQ(alone.size(), 5u);
  device_->AddServo(4, VirtualDevice::DefaultBlock());
  const Bytes shared = Talk(frame, 5);
  // Exactly what the collide fault makes of the lone answer.
  device_->DetachId(4);
  device_->AddServo(4, VirtualDevice::DefaultBlock());
  device_->InjectFault(Fault(FaultKind::kCollide));
  EXPECT_EQ(shared, Talk(frame, 5));
  EXPECT_EQ(shared.size(), 6u);
}

TEST_F(ChainTest, ALostAnswerLeavesTheFrameActedOnAndTheOthersAnswering) {
  // Lost at ID 4: the ID write still renames every servo, but only two answers meet on the line.
  device_->InjectFault(*ParseFault("lost:1@4"));
  EXPECT_EQ(Talk(IdWriteFrame(IndexForId(6)), 5), Cat(IdWriteFrame(IndexForId(6)), {0xE6}));
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{6, 6, 6}));

  // Lost alone: no answer, yet the block is stored.
  ASSERT_TRUE(device_->DetachId(6));
  device_->AddServo(4, VirtualDevice::DefaultBlock());
  device_->InjectFault(*ParseFault("lost:1"));
  ParameterBlock block = VirtualDevice::DefaultBlock();
  block[40] = 0x0E;
  const Frame write = BlockWriteFrame(IndexForId(4), block);
  EXPECT_EQ(Talk(write, write.size()), write);
  EXPECT_EQ(device_->Servos().at(0).block, block);
  EXPECT_FALSE(device_->Log().back().answered);
}

TEST_F(ChainTest, DigitsSpoilOnlyTheBlockReadAndStayDigits) {
  device_->InjectFault(*ParseFault("digits:2@9"));
  // Other rows and other servos pass it by.
  EXPECT_EQ(Talk(StretchReadFrame(IndexForId(9)), 5).size(), 5u);
  const Frame to_one = BlockReadFrame(IndexForId(1));
  EXPECT_EQ(*ReplyBlock(Talk(to_one, 62)), VirtualDevice::DefaultBlock());
  const Frame frame = BlockReadFrame(IndexForId(9));
  std::vector<ParameterBlock> seen;
  for (int i = 0; i < 3; ++i) {
    const Bytes got = Talk(frame, 62);
    ASSERT_EQ(got.size(), 62u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Cat(frame, {0x29, SUB_BLOCK}));
    seen.push_back(*ReplyBlock(got));
    for (const std::uint8_t b : seen.back()) {
      EXPECT_LE(b, 0x0F);
    }
  }
  EXPECT_NE(seen[0], VirtualDevice::DefaultBlock());
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[2], VirtualDevice::DefaultBlock());  // its two frames are spent
}

TEST_F(ChainTest, AFaultNamingAnIdSpoilsOnlyThatServosAnswers) {
  device_->InjectFault(*ParseFault("long:1@4"));
  const Frame to_one = StretchReadFrame(IndexForId(1));
  const Frame to_four = StretchReadFrame(IndexForId(4));
  EXPECT_EQ(Talk(to_one, 5).size(), 5u);
  EXPECT_EQ(Talk(to_four, 5).size(), 7u);
  EXPECT_EQ(Talk(to_four, 5).size(), 5u);  // its one frame is spent

  // Silent for one servo of the chain: the ID read hears only the others.
  device_->DetachId(9);
  device_->InjectFault(*ParseFault("silent:1@1"));
  EXPECT_EQ(Talk(IdReadFrame(), 5), Cat(IdReadFrame(), {0xE4}));
}

TEST_F(ChainTest, ControlCommandsAddRemoveAndListServos) {
  EXPECT_EQ(RunControlCommand(*device_, "attach 3 " + BlockToHex(BlockWith(5))), "ok");
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{1, 4, 9, 3}));
  EXPECT_EQ(RunControlCommand(*device_, "detach 4"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "detach 4"), "error: no device with ID 4");
  EXPECT_EQ(RunControlCommand(*device_, "detach 40"), "error: not an ID 0..31: 40");
  EXPECT_EQ(RunControlCommand(*device_, "two 9"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "two 8"), "error: no device with ID 8");
  const std::string d = BlockToHex(VirtualDevice::DefaultBlock());
  EXPECT_EQ(RunControlCommand(*device_, "status"), "ID 1 BLOCK " + d + "; two ID 9 BLOCK " + d +
                                                       "; ID 3 BLOCK " + BlockToHex(BlockWith(5)));
  EXPECT_EQ(Talk(StretchReadFrame(IndexForId(9)), 5).size(), 6u);
  EXPECT_EQ(RunControlCommand(*device_, "detach"), "ok");
  EXPECT_EQ(RunControlCommand(*device_, "status"), "detached");
  EXPECT_EQ(Talk(IdReadFrame(), 5), IdReadFrame());
}

TEST(ChainCommandLine, RepeatedIdsMakeAChainAndFaultsMayNameAnId) {
  SimCommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseSimCommandLine(
      {"--link", "x", "--id", "1", "--id", "4", "--id", "9", "--fault", "long:1@4"}, cl, error))
      << error;
  EXPECT_EQ(cl.options.ids, (std::vector<std::int32_t>{1, 4, 9}));
  EXPECT_TRUE(cl.options.chain);
  ASSERT_EQ(cl.faults.size(), 1u);
  EXPECT_EQ(cl.faults[0].kind, FaultKind::kLong);
  EXPECT_EQ(cl.faults[0].count, 1);
  EXPECT_EQ(cl.faults[0].id, 4);

  ASSERT_TRUE(ParseSimCommandLine({"--link", "x", "--id", "4"}, cl, error)) << error;
  EXPECT_FALSE(cl.options.chain);
  ASSERT_TRUE(ParseSimCommandLine({"--link", "x", "--chain"}, cl, error)) << error;
  EXPECT_TRUE(cl.options.chain);

  for (const char* bad : {"long@", "long@32", "long:1@x", "long@-1", "long@4@4", "@4"}) {
    EXPECT_FALSE(ParseFault(bad)) << bad;
  }
  EXPECT_EQ(ParseFault("silent@0")->id, 0);
}

}  // namespace
}  // namespace tunedeck
