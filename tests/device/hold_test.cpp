// Holding joints: free frames read each one soundly, the position frame to that position
// follows, a lost answer is asked again, and a joint is held where it stands, even outside the
// targets' range.
#include <gtest/gtest.h>

#include "core/device/hold.h"
#include "sim/control.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

class HoldTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    Connect(options);
  }
  MotionState MotionOf(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s.motion;
      }
    }
    return {};
  }
};

TEST_F(HoldTest, ALimpJointHoldsWhereTheHandLeftIt) {
  ASSERT_EQ(RunControlCommand(*device_, "hand 1 6123"), "ok");
  ASSERT_EQ(RunControlCommand(*device_, "hand 4 3000"), "ok");  // past the targets' range
  const std::vector<LimpJoint> limp = LimpJoints(*bus_, {1, 4});
  ASSERT_EQ(limp.size(), 2u);
  EXPECT_EQ(limp[0].position, 6123);
  EXPECT_TRUE(MotionOf(1).free);
  EXPECT_TRUE(MotionOf(4).free);

  const std::vector<HeldJoint> held = HoldJoints(*bus_, {1, 4});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].Ok());
  EXPECT_EQ(held[0].position, 6123);
  EXPECT_EQ(held[0].target, 6123);
  EXPECT_GT(held[0].exchange.count(), 0);
  EXPECT_EQ(held[1].position, 3000);
  EXPECT_EQ(held[1].target, 3000);  // held where it stands: nothing moves it
  for (const std::int32_t id : {1, 4}) {
    EXPECT_FALSE(MotionOf(id).free) << id;
  }
  EXPECT_EQ(MotionOf(1).target, 6123);
  EXPECT_EQ(MotionOf(4).position, 3000);
  // Two free frames that agree, then the position frame, joint by joint.
  const std::vector<FrameLogEntry> log = device_->Log();
  ASSERT_GE(log.size(), 6u);
  const auto tail = [&](std::size_t i) { return HexBytes(log[log.size() - 6 + i].bytes); };
  EXPECT_EQ(tail(0), "81 00 00");
  EXPECT_EQ(tail(1), "81 00 00");
  EXPECT_EQ(tail(2), HexBytes(PositionFrame(IndexForId(1), 6123)));
  EXPECT_EQ(tail(3), "84 00 00");
  EXPECT_EQ(tail(4), "84 00 00");
  EXPECT_EQ(tail(5), HexBytes(PositionFrame(IndexForId(4), 3000)));
}

TEST_F(HoldTest, ALostAnswerIsAskedAgainAndAnAbsentJointIsNotHeld) {
  Fault free_lost(FaultKind::kSilent, 1);
  free_lost.id = 1;
  device_->InjectFault(free_lost.OnlyFor(FrameKind::kFree));
  Fault position_lost(FaultKind::kShort, 1);
  position_lost.id = 4;
  device_->InjectFault(position_lost.OnlyFor(FrameKind::kPosition));
  const std::vector<HeldJoint> held = HoldJoints(*bus_, {1, 4, 9});
  EXPECT_TRUE(held[0].Ok());
  EXPECT_TRUE(held[1].Ok());
  EXPECT_FALSE(held[2].Ok());
  EXPECT_FALSE(held[2].position);
  EXPECT_FALSE(MotionOf(1).free);
  EXPECT_FALSE(MotionOf(4).free);
  std::size_t frees_to_9 = 0;
  for (const FrameLogEntry& e : device_->Log()) {
    frees_to_9 += HexBytes(e.bytes) == "89 00 00";
  }
  EXPECT_EQ(frees_to_9, 2u);  // absent only after a second ask
}

}  // namespace
}  // namespace tunedeck
