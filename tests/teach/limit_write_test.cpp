// Polling and the verified write of a proposal, against the virtual device through the real
// serial component.
#include "core/teach/limit_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/protocol/parameter_block.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

// Runs WriteLimits and PollRound over a bus to a virtual device and checks both the returned
// result and what the device then holds. A write test builds a proposal from a made-up range, may
// pass a hook and the block the teaching started from, and compares the device's block before and
// after. Faults injected into the device stand in for a bad line. The polling tests feed answers
// into a RangeTracker, where a position counts once the samples around it agree. The device and
// the proposals share this one ID.
constexpr std::int32_t kId = 4;

// Adds the proposal and hook helpers to BusTest, whose bus_ and device_ the tests use once SetUp
// has connected.
class LimitWriteTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    Connect(options);
  }

  // Uses the default margin of 100, so Taught(4321, 7000, 10987) proposes 4421 and 10887, the
  // numbers the tests look for. A range narrower than 700 gives a refused proposal.
  static LimitProposal Taught(std::int32_t min, std::int32_t present, std::int32_t max) {
    ObservedRange r;
    r.min = min;
    r.present = present;
    r.max = max;
    r.samples = 3;
    return ProposeLimits(kId, r);
  }

  // The hook that records what it saw and agrees (or not).
  BlockWriteHook Recording(bool agree = true) {
    // The hook writes into the fixture through this, so it must not be called after the test has
    // ended. The block is copied, which lets the test compare it once the write is over.
    return [this, agree](const PendingBlockWrite& w) {
      operations_.emplace_back(w.operation);
      hook_read_ = w.read;
      return agree;
    };
  }

  // One entry for each call of the hook, so its size also tells how often the hook ran.
  std::vector<std::string> operations_;
  ParameterBlock hook_read_{};
};

TEST_F(LimitWriteTest, WritesOnlyTheLimitsThroughTheHookAndVerifies) {
  const ParameterBlock before = device_->Block();
  // The device's present block is passed as the one the teaching started from, so the check for a
  // changed block passes.
  const LimitWriteResult r =
      WriteLimits(*bus_, Taught(4321, 7000, 10987), Recording(), device_->Block());

  ASSERT_EQ(r.status, LimitWriteStatus::kVerified) << r.message;
  EXPECT_EQ(r.before.lwlim, LimitsOf(before).lwlim);
  EXPECT_EQ(r.before.uplim, LimitsOf(before).uplim);
  EXPECT_EQ(r.after.lwlim, 4421);
  EXPECT_EQ(r.after.uplim, 10887);
  EXPECT_EQ(operations_, (std::vector<std::string>{"teach"}));
  EXPECT_EQ(hook_read_, before);  // the snapshot gets the block replaced

  const ParameterBlock now = device_->Block();
  EXPECT_EQ(BlockValue4(now, block::kLwlim), 4421);
  EXPECT_EQ(BlockValue4(now, block::kUplim), 10887);
  // The two limits are taken as one run of bytes, from the start of the upper limit to the end of
  // the four bytes of the lower one. The bytes outside that run must be untouched.
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    if (i < block::kUplim || i >= block::kLwlim + 4) {
      EXPECT_EQ(now[i], before[i]) << "byte " << i;
    }
  }
}

TEST_F(LimitWriteTest, NothingIsWrittenWhenRefusedChangedGarbledOrTheHookSaysNo) {
  const ParameterBlock before = device_->Block();
  ParameterBlock other = before;
  // One flipped bit is enough to count as a changed block.
  other[40] ^= 0x01;
  ParameterBlock garbled = before;
  garbled[40] = 0x1F;

  // Each case fails for one reason. The refused proposal spans 7300 - 7000 = 300, under the 700
  // needed. The garbled case gives no earlier block, so the result cannot come from the comparison
  // that yields kChanged.
  struct Case {
    const char* name;
    LimitProposal proposal;
    bool hook_agrees;
    std::optional<ParameterBlock> taught_from;
    LimitWriteStatus status;
    // A changed or garbled block never reaches the hook: no snapshot of a write that does not
    // happen.
    bool hook_called;
    ParameterBlock on_device;
  } cases[] = {
      {"refused proposal", Taught(7000, 7200, 7300), true, std::nullopt,
       LimitWriteStatus::kNotTaught, false, before},
      {"block changed since", Taught(4000, 7000, 11000), true, other, LimitWriteStatus::kChanged,
       false, before},
      {"hook refuses", Taught(4000, 7000, 11000), false, before, LimitWriteStatus::kRefused, true,
       before},
      {"garbled block", Taught(4000, 7000, 11000), true, std::nullopt, LimitWriteStatus::kUnsound,
       false, garbled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture and the device, so the hook's record, the block and the log are
    // set anew for each. The log is cleared last, just before the call, and then holds the frames
    // of this write alone.
    operations_.clear();
    device_->SetBlock(c.on_device);
    device_->ClearLog();
    const LimitWriteResult r =
        WriteLimits(*bus_, c.proposal, Recording(c.hook_agrees), c.taught_from);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(device_->Block(), c.on_device);
    EXPECT_EQ(operations_.size(), c.hook_called ? 1u : 0u);
    // An unchanged block would not show a write that was sent and had no effect, so the frames
    // themselves are searched. A block write is told by its length.
    for (const FrameLogEntry& e : device_->Log()) {
      EXPECT_NE(e.bytes.size(), static_cast<std::size_t>(kBlockWriteFrameLength))
          << "a block write went out";
    }
  }
}

TEST_F(LimitWriteTest, ABlockTheDeviceDoesNotStoreFailsTheVerify) {
  // The device takes the write but keeps its old block, so the failure shows in the read back. The
  // differences must then be listed. A null hook is accepted and the write goes ahead without one.
  device_->InjectFault(Fault(FaultKind::kNoStore).OnlyFor(FrameKind::kBlockWrite));
  const LimitWriteResult r = WriteLimits(*bus_, Taught(4000, 7000, 11000), nullptr);
  EXPECT_EQ(r.status, LimitWriteStatus::kVerifyFailed);
  EXPECT_FALSE(r.differences.empty());
}

// The ending every block write has: a write whose answer was lost is read back, and a read
// spoilt once is read again.
TEST_F(LimitWriteTest, ALostAnswerIsResolvedByTheReadBackAndASpoiltReadIsReadAgain) {
  // In the first case the device stores the block and its answer is lost; in the second it does
  // not store it. The writer gets no answer either way, so the read back has to tell them apart.
  struct Case {
    const char* name;
    Fault fault;
    LimitWriteStatus status;
    bool written;
  } cases[] = {
      {"lost answer", Fault(FaultKind::kLost).OnlyFor(FrameKind::kBlockWrite),
       LimitWriteStatus::kVerified, true},
      {"silent write", Fault(FaultKind::kSilent).OnlyFor(FrameKind::kBlockWrite),
       LimitWriteStatus::kWriteFailed, false},
      {"digits once", Fault(FaultKind::kDigits).OnlyFor(FrameKind::kBlockRead),
       LimitWriteStatus::kVerified, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParameterBlock before = VirtualDevice::DefaultBlock();
    // Puts the default block back, since a case before may have written its limits, and passes the
    // same block as the one taught from.
    device_->SetBlock(before);
    device_->InjectFault(c.fault);
    const LimitWriteResult r = WriteLimits(*bus_, Taught(4321, 7000, 10987), nullptr, before);
    EXPECT_EQ(r.status, c.status) << r.message;
    // This tells written from not written because the default block does not hold 4421 as its
    // lower limit.
    EXPECT_EQ(BlockValue4(device_->Block(), block::kLwlim) == 4421, c.written);
    if (!c.written) {
      EXPECT_EQ(device_->Block(), before);
      EXPECT_NE(r.message.find("not written"), std::string::npos) << r.message;
    }
  }
}

TEST_F(LimitWriteTest, SilenceIsAReadFailureOrAMissNeverAPosition) {
  // The fault stays on for every frame, so it covers both the write and the poll below. The write
  // ends at its first read, with kReadFailed.
  device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  EXPECT_EQ(WriteLimits(*bus_, Taught(4000, 7000, 11000), nullptr).status,
            LimitWriteStatus::kReadFailed);
  RangeTracker tracker({kId});
  // The round returns how many joints answered. Silence adds a miss and no position.
  EXPECT_EQ(PollRound(*bus_, tracker), 0u);
  EXPECT_FALSE(tracker.Range(kId).Seen());
  EXPECT_EQ(tracker.Range(kId).misses, 1);
}

TEST_F(LimitWriteTest, PollRoundMakesTheJointLimpAndRecordsWhatItsNeighboursConfirm) {
  device_->SetPosition(5230);
  RangeTracker tracker({kId, 9});  // nobody answers as 9
  // The return value counts answers, not confirmed samples: the joint answered, yet its range is
  // still unseen.
  EXPECT_EQ(PollRound(*bus_, tracker), 1u);
  EXPECT_TRUE(device_->Motion().free);
  EXPECT_FALSE(tracker.Range(kId).Seen());  // one sample: nothing confirms it yet
  EXPECT_EQ(PollRound(*bus_, tracker), 1u);
  EXPECT_EQ(tracker.Range(kId).present, 5230);
  // A false answer, well formed, in the middle: neither it nor its neighbours count.
  device_->InjectFault(Fault(FaultKind::kDigits).OnlyFor(FrameKind::kFree));
  // The rounds bring one false answer and three true ones. The sample before it, the false one and
  // the one after it make the 3 unconfirmed. The next is confirmed by its neighbours, and the last
  // still waits for one.
  for (int i = 0; i < 4; ++i) {
    PollRound(*bus_, tracker);
  }
  ObservedRange r = tracker.Range(kId);
  EXPECT_EQ(r.min, 5230);
  EXPECT_EQ(r.max, 5230);
  EXPECT_EQ(r.unconfirmed, 3);
  // A joint further off than it can travel since the sample before: the jump itself is no
  // sample, the positions after it are.
  device_->SetPosition(9870);
  // Three rounds are needed: the first sample at 9870 disagrees with the one before it, the second
  // has an agreeing sample on both sides once the third has come.
  for (int i = 0; i < 3; ++i) {
    PollRound(*bus_, tracker);
  }
  r = tracker.Range(kId);
  EXPECT_EQ(r.min, 5230);
  EXPECT_EQ(r.max, 9870);
  EXPECT_EQ(r.present, 9870);
  // ID 9 missed each round so far: 1 + 1 + 4 + 3 = 9.
  EXPECT_EQ(tracker.Range(9).misses, 9);
}

}  // namespace
}  // namespace tunedeck
