// Targets within the joint's limits, read soundly once; a position shown only when sound; the
// words of a joint not held or held outside its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/id_list.h"
#include "core/device/position_watch.h"
#include "core/device/target_check.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

// The id the fixture's device is set up with. Ids such as 5 are not set up here, so the tests use
// 5 for a joint that stays silent.
constexpr std::int32_t kCheckedId = 4;

// Decodes the default block, changes the two limits and encodes the values back into the same
// block, so a test differs from a default device in its limits alone.
ParameterBlock WithLimits(std::int32_t lower, std::int32_t upper) {
  ParameterBlock block = VirtualDevice::DefaultBlock();
  ParameterValues v = DecodeParameterValues(block);
  v.LWLIM = lower;
  v.UPLIM = upper;
  EncodeParameterValues(v, block);
  return block;
}

class TargetCheckTest : public testing::BusTest {
 protected:
  // The limits 4300 and 10000 are the numbers behind the expected texts and results below;
  // changing them here means changing those as well.
  void SetUp() override {
    DeviceOptions options;
    options.id = kCheckedId;
    options.pace = false;
    options.block = WithLimits(4300, 10000);
    Connect(options);
  }
  // The frames of one row the device received since the log was cleared.
  std::vector<Bytes> Frames(FrameKind kind) const {
    // Copies the matching frames in log order. The tests use the size as a count, to tell whether
    // a call asked the device again.
    std::vector<Bytes> out;
    for (const FrameLogEntry& e : device_->Log()) {
      if (ClassifyFrame(e.bytes) == kind) {
        out.push_back(e.bytes);
      }
    }
    return out;
  }
};

struct MoveCase {
  const char* name;
  std::int32_t target;
  // Passed on as the last argument of MoveWithinLimits: true sends the target without consulting
  // the limits.
  bool beyond;
  MoveResult result;
  // The exact text expected, and the empty text where the move is sent.
  const char* problem;
};

class MoveWithinLimitsTest : public TargetCheckTest,
                             public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveWithinLimitsTest, SendsOnlyWithinTheLimitsReadFromTheServo) {
  const MoveCase& c = GetParam();
  // A fresh book knows no limits, so each case that checks them has to read them from the device
  // first.
  LimitBook book;
  const MoveOutcome moved = MoveWithinLimits(*bus_, book, kCheckedId, c.target, c.beyond);
  EXPECT_EQ(moved.result, c.result);
  EXPECT_EQ(moved.problem, c.problem);
  const std::vector<Bytes> sent = Frames(FrameKind::kPosition);
  if (c.result == MoveResult::kSent) {
    // An assertion that stops the test, because the next line indexes the first frame.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], PositionFrame(IndexForId(kCheckedId), c.target));
    EXPECT_EQ(moved.sent, c.target);
  } else {
    EXPECT_TRUE(sent.empty());
  }
  // --beyond-limits reads no limits at all.
  EXPECT_EQ(Frames(FrameKind::kBlockRead).empty(), c.beyond);
}

// Both limits are inclusive: 4300 and 10000 themselves are sent. The target 4000 appears twice,
// refused when the limits count and sent when they are passed over, so the flag alone makes the
// difference.
INSTANTIATE_TEST_SUITE_P(
    Targets, MoveWithinLimitsTest,
    ::testing::Values(MoveCase{"Within", 7000, false, MoveResult::kSent, ""},
                      MoveCase{"AtTheLowerLimit", 4300, false, MoveResult::kSent, ""},
                      MoveCase{"AtTheUpperLimit", 10000, false, MoveResult::kSent, ""},
                      MoveCase{"Below", 4000, false, MoveResult::kOutside,
                               "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent"},
                      MoveCase{"Above", 10010, false, MoveResult::kOutside,
                               "ID 4: 10010 is above its LIM_L (upper) 10000; nothing sent"},
                      MoveCase{"BeyondOnTheBench", 4000, true, MoveResult::kSent, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetCheckTest, TheLimitsAreReadSoundlyOnceUntilForgotten) {
  // A false block answer first: the two reads that agree are the servo's own.
  device_->InjectFault(Fault(FaultKind::kDigits).OnlyFor(FrameKind::kBlockRead));
  LimitBook book;
  EXPECT_EQ(MoveWithinLimits(*bus_, book, kCheckedId, 4000).problem,
            "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent");
  const std::size_t reads = Frames(FrameKind::kBlockRead).size();
  // One false answer plus the two that agree make three reads at the least.
  EXPECT_GE(reads, 3u);
  EXPECT_TRUE(MoveWithinLimits(*bus_, book, kCheckedId, 7000).Ok());
  EXPECT_EQ(Frames(FrameKind::kBlockRead).size(), reads);  // known: not read again

  // Written since: read again, and the new limits hold.
  ASSERT_TRUE(device_->SetBlockOf(kCheckedId, WithLimits(3500, 11500)));
  // Without this the book would still hold 4300 as the lower limit, and the move to 4000 would be
  // refused although the device now allows 3500.
  book.Forget(kCheckedId);
  EXPECT_TRUE(MoveWithinLimits(*bus_, book, kCheckedId, 4000).Ok());
  EXPECT_GT(Frames(FrameKind::kBlockRead).size(), reads);
}

TEST_F(TargetCheckTest, LimitsThatCannotBeReadSendNothing) {
  LimitBook book;
  // Nobody answers to id 5, so the limits stay unknown and a target that would be fine for id 4 is
  // still not sent.
  const MoveOutcome silent = MoveWithinLimits(*bus_, book, 5, 7000);
  EXPECT_EQ(silent.result, MoveResult::kLimitsUnread);
  EXPECT_EQ(silent.problem, "ID 5 did not answer (the block read, asked twice)");

  device_->InjectFault(
      Fault(FaultKind::kDigits, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead));
  // With every block answer falsified no reading can be confirmed, and the outcome is the same as
  // for silence; only the problem text tells noise from a missing joint.
  const MoveOutcome noisy = MoveWithinLimits(*bus_, book, kCheckedId, 7000);
  EXPECT_EQ(noisy.result, MoveResult::kLimitsUnread);
  EXPECT_EQ(noisy.problem, "ID 4: the block read is unstable (noise on the line?)");
  EXPECT_TRUE(Frames(FrameKind::kPosition).empty());
  // A failed reading must leave nothing in the book, or a later move would be checked against
  // false limits without asking again.
  EXPECT_FALSE(book.Find(kCheckedId));
}

TEST(TargetCheckWords, AJointNotHeldOrHeldOutsideItsLimitsIsNamed) {
  HeldJoint unsound;
  unsound.id = 4;
  unsound.read = PositionReadResult::kUnsound;
  // The read result is left at its default, which the text below reports as a joint that did not
  // answer.
  HeldJoint silent;
  silent.id = 9;
  HeldJoint silent_too;
  silent_too.id = 12;
  HeldJoint held;
  held.id = 1;
  held.read = PositionReadResult::kSound;
  held.position = held.target = 4000;
  held.held = true;
  // Unsound joints come first, silent ones are gathered into one plural phrase, and a semicolon
  // parts the two. The held joint 1 is left out.
  EXPECT_EQ(NotHeldText({held, unsound, silent, silent_too}),
            "ID 4: its position could not be read soundly (noise on the line?); IDs 9, 12 did "
            "not answer");
  EXPECT_TRUE(AnyUnsound({held, unsound}));
  EXPECT_FALSE(AnyUnsound({held, silent}));
  EXPECT_EQ(NotHeldText({held}), "");

  EXPECT_EQ(StandsOutsideText(4, 4000, {4300, 10000}),
            "ID 4 stands at 4000, below its LIM_R (lower) 4300: held where it stands");
  EXPECT_EQ(StandsOutsideText(4, 10001, {4300, 10000}),
            "ID 4 stands at 10001, above its LIM_L (upper) 10000: held where it stands");
  // Standing exactly on a limit is inside, so there is nothing to say, while 10001 above is
  // outside by a single step.
  EXPECT_EQ(StandsOutsideText(4, 4300, {4300, 10000}), "");
  EXPECT_EQ(RepeatedIdText({1, 4, 9}), "");
  // Both 1 and 4 are repeated, but only the first of them is named.
  EXPECT_EQ(RepeatedIdText({1, 4, 1, 4}), "ID 1 is given twice");
}

TEST_F(TargetCheckTest, HeldAndCapturedPositionsOutsideTheLimitsAreSaid) {
  LimitBook book;
  // The checks below take their limits from the book and do not judge a joint it does not know, so
  // without this step they would find nothing.
  ASSERT_TRUE(book.Learn(*bus_, {kCheckedId}).Ok());
  HeldJoint j;
  j.id = kCheckedId;
  j.held = true;
  // Only the target is set: the position in the warning is taken from it.
  j.target = 4200;
  EXPECT_EQ(HeldOutsideLimits({j}, book),
            (std::vector<std::string>{
                "ID 4 stands at 4200, below its LIM_R (lower) 4300: held where it stands"}));
  j.target = 4300;
  EXPECT_TRUE(HeldOutsideLimits({j}, book).empty());
  // Ids and positions are parallel lists: 10500 belongs to the joint at the same index.
  EXPECT_EQ(CapturedPoseOutsideLimits("stand", {kCheckedId}, {10500}, book),
            (std::vector<std::string>{"pose stand: ID 4 at 10500 is above its LIM_L (upper) "
                                      "10000: play will refuse it"}));
  // A joint whose limits are unknown is not judged.
  EXPECT_TRUE(CapturedPoseOutsideLimits("stand", {9}, {10500}, book).empty());
}

TEST_F(TargetCheckTest, ALateAnswerIsWaitedOutWithinTheReadingThatMissedIt) {
  device_->SetPosition(6400);
  device_->InjectFault(Fault(FaultKind::kLate).OnlyFor(FrameKind::kFree).At(2));
  // The reading has to recover from the delayed answer by itself and still return the true 6400.
  const SoundPosition read = ReadSoundPosition(*bus_, kCheckedId);
  EXPECT_TRUE(read.Ok());
  EXPECT_EQ(read.position, 6400);
  // The late answer came while the read listened: none is left to spoil what comes next.
  EXPECT_TRUE(
      bus_->Trailing(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)).empty());
}

TEST_F(TargetCheckTest, AWatchShowsOnlySoundPositionsAndGoesOn) {
  ASSERT_EQ(RunControlCommand(*device_, "hand 4 6400"), "ok");
  // One watch serves the whole test, because it judges a reading against the one before it; the
  // steps below depend on their order.
  PositionWatch watch;
  // A false answer among the readings: read again, never shown.
  device_->InjectFault(Fault(FaultKind::kDigits).OnlyFor(FrameKind::kFree));
  WatchedPosition seen = watch.Read(*bus_, kCheckedId);
  EXPECT_EQ(seen.position, 6400);
  // Every answer garbled: shown as unreadable, with the reason.
  device_->InjectFault(Fault(FaultKind::kGarbage, 4).OnlyFor(FrameKind::kFree));
  seen = watch.Read(*bus_, kCheckedId);
  EXPECT_EQ(seen.position, std::nullopt);
  EXPECT_EQ(seen.why, "ID 4: its position could not be read soundly (noise on the line?)");
  // Further from the reading before than a joint travels: not shown; the one after it is.
  ASSERT_EQ(RunControlCommand(*device_, "hand 4 9900"), "ok");
  // The hand moved the joint from 6400 to 9900, a jump of 3500 between two readings. The
  // unreadable answer in between did not replace 6400 as the value to compare with.
  seen = watch.Read(*bus_, kCheckedId);
  EXPECT_EQ(seen.position, std::nullopt);
  EXPECT_NE(seen.why.find("ID 4: read 9900 right after 6400, further than a joint travels in"),
            std::string::npos)
      << seen.why;
  // The refused 9900 became the new point of comparison, so a second reading of it is shown.
  // Otherwise a joint moved by hand would stay hidden for good.
  EXPECT_EQ(watch.Read(*bus_, kCheckedId).position, 9900);
  // Nobody there: said so, asked twice.
  seen = watch.Read(*bus_, 5);
  EXPECT_EQ(seen.read, PositionReadResult::kNoAnswer);
  EXPECT_EQ(seen.why, "ID 5 did not answer the free frame (asked twice)");
}

}  // namespace
}  // namespace tunedeck
