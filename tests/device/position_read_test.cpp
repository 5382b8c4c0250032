// Sound position reads: an answer counts only with the servo's own header, 7-bit halves, a
// clean line and nothing behind it, and a position only when two readings in a row agree. A
// joint whose position cannot be read soundly is never sent a position frame.
#include <gtest/gtest.h>

#include "core/device/hold.h"
#include "core/device/position_read.h"
#include "sim/control.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

// Builds a transfer that ended in kOk with the same bytes as reply and as received. Line errors
// default to none, so a test can spoil one thing at a time and know which check refused it.
Transfer Answered(const Bytes& reply, std::uint32_t line_errors = 0) {
  Transfer t;
  t.result = TransferResult::kOk;
  t.reply = reply;
  t.received = reply;
  t.line_errors = line_errors;
  return t;
}

// A reply starts with the echo of the three bytes sent, then the servo's header (the frame's first
// byte with its top bit cleared, 0x84 to 0x04), then the high and low halves of the position.
TEST(SoundPositionAnswerTest, TakesOnlyTheAskedServosWholeSevenBitAnswer) {
  const Frame free4 = FreeFrame(IndexForId(4));  // 84 00 00
  // 6400 = 50 * 128 + 0.
  EXPECT_EQ(SoundPositionAnswer(Answered({0x84, 0, 0, 0x04, 50, 0}), free4), 6400);
  // Both halves at their largest: 127 * 128 + 127 = 16383, the top of what two 7-bit halves can
  // carry. It must still pass.
  EXPECT_EQ(SoundPositionAnswer(Answered({0x84, 0, 0, 0x04, 0x7F, 0x7F}), free4), 16383);
  struct Case {
    const char* why;
    Transfer transfer;
  };
  // Each row differs from the sound answer 04 32 00 in one respect, so a row that passes points at
  // one missing check. In the second row the header still has its top bit set, which makes it a
  // sent frame's header rather than an answer's.
  const Case bad[] = {
      {"another servo's header", Answered({0x84, 0, 0, 0x01, 50, 0})},
      {"a header byte", Answered({0x84, 0, 0, 0x84, 50, 0})},
      {"high byte above 7 bits", Answered({0x84, 0, 0, 0x04, 0x9B, 0})},
      {"low byte above 7 bits", Answered({0x84, 0, 0, 0x04, 50, 0x80})},
      {"a line error", Answered({0x84, 0, 0, 0x04, 50, 0}, 1)},
      {"short", Answered({0x84, 0, 0, 0x04, 50})},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(SoundPositionAnswer(c.transfer, free4)) << c.why;
  }
  // Any result other than kOk yields no position.
  Transfer timed_out;
  timed_out.result = TransferResult::kShort;
  EXPECT_FALSE(SoundPositionAnswer(timed_out, free4));
  // A position frame's answer carries the same header.
  const Frame move4 = PositionFrame(IndexForId(4), 6400);
  // The echo is compared with the frame that was really sent, so it is taken from move4. The
  // answer's header depends on the servo alone and stays 0x04.
  EXPECT_EQ(SoundPositionAnswer(Answered({move4[0], move4[1], move4[2], 0x04, 50, 0}), move4),
            6400);
}

// The allowed difference grows with the time between the two readings. With no time passed, only
// the jitter is left, and it is inclusive.
TEST(PositionsAgreeTest, AllowsWhatAJointCanTravelBetweenReadings) {
  using std::chrono::milliseconds;
  EXPECT_TRUE(PositionsAgree(6400, 6400 + kReadingJitter, milliseconds(0)));
  EXPECT_FALSE(PositionsAgree(6400, 6400 + kReadingJitter + 1, milliseconds(0)));
  // 100 ms is a tenth of a second, hence a tenth of the top travel per second.
  EXPECT_TRUE(PositionsAgree(6400, 6400 + kTopTravelPerSecond / 10, milliseconds(100)));
  // The readings lie 2174 apart, far more than a joint covers in 2 ms. This is the pair the
  // spoilt-answer test below relies on.
  EXPECT_FALSE(PositionsAgree(6400, 4226, milliseconds(2)));
}

// LWLIM is reported as LIM_R and UPLIM as LIM_L. Both limits are themselves allowed targets, and
// an empty text means the target is accepted.
TEST(TargetLimitsTest, RefusesTargetsOutsideLimRToLimL) {
  ParameterValues v;
  v.LWLIM = 4300;
  v.UPLIM = 10000;
  const TargetLimits limits = TargetLimitsOf(v);
  EXPECT_EQ(TargetRefusal(4, 4000, limits),
            "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent");
  EXPECT_EQ(TargetRefusal(4, 10010, limits),
            "ID 4: 10010 is above its LIM_L (upper) 10000; nothing sent");
  EXPECT_EQ(TargetRefusal(4, 4300, limits), "");
  EXPECT_EQ(TargetRefusal(4, 10000, limits), "");
}

// Joint 4 of the chain 1, 4, 9 stands at 6400; faults spoil its answers to the free frame.
class SoundPositionTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    Connect(options);
    ASSERT_EQ(RunControlCommand(*device_, "hand 4 6400"), "ok");
  }
  // Narrows the fault to servo 4's free frames, so that position frames and the other two servos
  // answer normally.
  void SpoilFree4(const Fault& fault) {
    device_->InjectFault(fault.OnlyFor(FrameKind::kFree).ForId(4));
  }
  // Decodes the position frames sent to servo 4 from the log. The free frame has the same first
  // byte and length with both halves zero, so it is left out; 84 32 00 gives 50 * 128 + 0 = 6400.
  std::vector<std::int32_t> TargetsSentTo4() const {
    std::vector<std::int32_t> targets;
    for (const FrameLogEntry& e : device_->Log()) {
      if (e.bytes.size() == 3 && e.bytes[0] == 0x84 && (e.bytes[1] != 0 || e.bytes[2] != 0)) {
        targets.push_back(e.bytes[1] * 128 + e.bytes[2]);
      }
    }
    return targets;
  }
};

// Each fault spoils a single answer, after which the servo answers soundly again. The hold must
// still end at 6400 and must have sent that target exactly once.
TEST_F(SoundPositionTest, OneSpoiltAnswerIsReadAgain) {
  // 4226 = 33 * 128 + 2: a believable position under the right header.
  const Bytes believable{0x84, 0x00, 0x00, 0x04, 33, 2};
  const Bytes foreign_header{0x84, 0x00, 0x00, 0x01, 50, 0};
  const Bytes top_bit{0x84, 0x00, 0x00, 0x04, 0x9B, 0x34};
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"garbage", Fault(FaultKind::kGarbage, 1)},
      {"digits", Fault(FaultKind::kDigits, 1)},
      {"second", Fault(FaultKind::kSecond, 1)},
      {"long", Fault(FaultKind::kLong, 1)},
      {"short", Fault(FaultKind::kShort, 1)},
      {"collide", Fault(FaultKind::kCollide, 1)},
      {"lost", Fault(FaultKind::kLost, 1)},
      {"believable", Fault::ExactReply(believable, 1)},
      {"foreign header", Fault::ExactReply(foreign_header, 1)},
      {"top bit", Fault::ExactReply(top_bit, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied so that the targets counted below belong to this case alone.
    device_->ClearLog();
    SpoilFree4(c.fault);
    const HeldJoint held = HoldJoint(*bus_, 4);
    EXPECT_TRUE(held.Ok());
    EXPECT_EQ(held.position, 6400);
    EXPECT_EQ(TargetsSentTo4(), std::vector<std::int32_t>{6400});
    // Drops whatever is left of this case's fault before the next one is injected.
    device_->ClearFaults();
  }
}

TEST_F(SoundPositionTest, AJointThatNeverAnswersSoundlyIsNotMoved) {
  // Two different believable positions, again and again: no two readings in a row agree.
  for (int i = 0; i < kMaxPositionReads; ++i) {
    SpoilFree4(
        Fault::ExactReply({0x84, 0x00, 0x00, 0x04, static_cast<std::uint8_t>(20 + i * 10), 2}, 1));
  }
  const HeldJoint held = HoldJoint(*bus_, 4);
  EXPECT_FALSE(held.Ok());
  EXPECT_EQ(held.read, PositionReadResult::kUnsound);
  EXPECT_FALSE(held.position);
  EXPECT_TRUE(TargetsSentTo4().empty());

  device_->ClearFaults();
  // Now no answer is sound at all, so the read has to give up at its limit of attempts instead of
  // going on.
  SpoilFree4(Fault(FaultKind::kGarbage, Fault::kEveryFrame));
  const SoundPosition read = ReadSoundPosition(*bus_, 4);
  EXPECT_EQ(read.result, PositionReadResult::kUnsound);
  EXPECT_EQ(read.reads, kMaxPositionReads);
  EXPECT_TRUE(TargetsSentTo4().empty());
  EXPECT_EQ(UnsoundPositionText(4),
            "ID 4: its position could not be read soundly (noise on the line?)");
}

// Given the joint's target, the read asks with a position frame for that same target, whose answer
// also carries the position. A free frame would let the joint go limp.
TEST_F(SoundPositionTest, AHoldingJointIsReadThroughItsOwnTarget) {
  ASSERT_TRUE(HoldJoint(*bus_, 4).Ok());
  // The hold itself reads with free frames, which would otherwise fail the log check below.
  device_->ClearLog();
  const SoundPosition read = ReadSoundPosition(*bus_, 4, 6400);
  ASSERT_TRUE(read.Ok());
  EXPECT_EQ(read.position, 6400);
  for (const ServoState& s : device_->Servos()) {
    if (s.id == 4) {
      EXPECT_FALSE(s.motion.free);
    }
  }
  for (const FrameLogEntry& e : device_->Log()) {
    EXPECT_NE(HexBytes(e.bytes), "84 00 00");  // never the free frame
  }
}

// Servo 12 is not on the chain. Silence ends the read after two attempts and is reported as
// kNoAnswer, apart from kUnsound, which stands for answers that cannot be relied on.
TEST_F(SoundPositionTest, AnAbsentJointIsAskedTwice) {
  const SoundPosition read = ReadSoundPosition(*bus_, 12);
  EXPECT_EQ(read.result, PositionReadResult::kNoAnswer);
  EXPECT_EQ(read.reads, 2);
}

TEST_F(SoundPositionTest, LimitsComeOnlyFromASoundBlockRead) {
  // The silent servo 12 still gets its entry in values, so there are two, and it is also listed in
  // silent, which makes the whole result not Ok.
  const JointLimits limits = ReadJointLimits(*bus_, {1, 12});
  ASSERT_EQ(limits.values.size(), 2u);
  EXPECT_EQ(limits.silent, std::vector<std::int32_t>{12});
  EXPECT_FALSE(limits.Ok());
  device_->InjectFault(
      Fault(FaultKind::kDigits, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead).ForId(4));
  // Servo 4 does answer, but its block reads do not hold up, so it is named in unstable rather
  // than in silent.
  const JointLimits noisy = ReadJointLimits(*bus_, {1, 4, 9});
  EXPECT_EQ(noisy.unstable, 4);
}

}  // namespace
}  // namespace tunedeck
