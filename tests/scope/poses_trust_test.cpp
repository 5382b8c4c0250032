// The poses dialog moves a joint only as asked: opened on a limp joint nothing moves and its
// slider stays off; Hold keeps each joint where it stands and only then lets its slider move it,
// within its limits; a pose outside the limits is refused before anything moves; and a garbled
// answer is never a position, neither on a label nor as a slider's value.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <algorithm>
#include <set>

#include "scope/poses_fixture.h"

namespace tunedeck {
namespace {

class PosesTrustTest : public testing::PosesFixture {
 protected:
  // ID 4 (limits 3500..11000) limp at 10500; ID 1 (limits 4300..11500) holding where it started.
  void SetUp() override {
    StartDevice();
    SetLimits(1, 4300, 11500);
    SetLimits(4, 3500, 11000);
    LimpAt(4, 10500);
    device_->ClearLog();
  }
};

TEST_F(PosesTrustTest, OpenedOnALimpJointNothingMovesUntilHoldThenItsSliderStartsWhereItStands) {
  Open();
  // One arrow key on each slider, as the user might press it.
  for (QSlider* slider : dialog_->sliders) {
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  WaitForBus();
  // Only the limits were read: no joint was sent anywhere, and none went limp.
  for (const FrameKind kind : FrameKinds()) {
    EXPECT_EQ(kind, FrameKind::kBlockRead) << FrameKindName(kind);
  }
  EXPECT_TRUE(MotionOf(4).free);
  EXPECT_EQ(MotionOf(4).position, 10500);
  EXPECT_FALSE(MotionOf(1).free);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(dialog_->sliders[i]->isEnabled()) << i;
    EXPECT_TRUE(dialog_->sliders[i]->isHidden()) << i;
    EXPECT_FALSE(dialog_->Holds(i)) << i;
    EXPECT_EQ(dialog_->positions[i]->text(), "not held");
  }
  // The sliders span each joint's limits.
  EXPECT_EQ(dialog_->sliders[0]->minimum(), 4300);
  EXPECT_EQ(dialog_->sliders[1]->maximum(), 11000);

  device_->ClearLog();
  Hold();
  EXPECT_EQ(dialog_->StatusText(), "The joints hold where they are.");
  ASSERT_TRUE(dialog_->sliders[1]->isEnabled());
  EXPECT_FALSE(dialog_->sliders[1]->isHidden());
  EXPECT_EQ(dialog_->sliders[1]->value(), 10500);
  EXPECT_EQ(dialog_->sliders[0]->value(), VirtualDevice::kStartPosition);
  EXPECT_EQ(dialog_->positions[1]->text(), "position 10500");
  EXPECT_FALSE(MotionOf(4).free);
  EXPECT_EQ(MotionOf(4).target, 10500);
  // Held where it stood: every position frame carried that very position.
  const std::vector<std::int32_t> held = TargetsSentTo(4);
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](std::int32_t t) { return t == 10500; }));

  // A slider sends its joint only targets within its limits, however far it is pushed.
  device_->ClearLog();
  dialog_->sliders[1]->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_TRUE(PumpUntil([&] { return MotionOf(4).target == 10510; }));
  dialog_->sliders[1]->setValue(16000);
  dialog_->sliders[0]->setValue(0);
  ASSERT_TRUE(PumpUntil([&] { return MotionOf(4).target == 11000 && MotionOf(1).target == 4300; }));
  // The labels follow the joints there (the virtual joint moves at its live speed).
  EXPECT_TRUE(PumpUntil([&] { return dialog_->positions[1]->text() == "position 11000"; }))
      << dialog_->positions[1]->text().toStdString();
  for (const std::int32_t t : TargetsSentTo(4)) {
    EXPECT_TRUE(t >= 3500 && t <= 11000) << t;
  }
  for (const std::int32_t t : TargetsSentTo(1)) {
    EXPECT_TRUE(t >= 4300 && t <= 11500) << t;
  }
}

TEST_F(PosesTrustTest, APoseOutsideTheLimitsIsRefusedBeforeAnythingMoves) {
  Open();
  Capture("far", 6000, 11200);  // past ID 4's LIM_L of 11000
  EXPECT_NE(dialog_->StatusText().indexOf("ID 4 holds at 11200, outside its limits"), -1)
      << dialog_->StatusText().toStdString();
  EXPECT_NE(dialog_->StatusText().indexOf("Play will refuse the pose."), -1);
  // Held where it stands, but its slider cannot show that: it stays off.
  EXPECT_EQ(MotionOf(4).target, 11200);
  EXPECT_FALSE(dialog_->sliders[1]->isEnabled());
  EXPECT_TRUE(dialog_->sliders[1]->isHidden());
  EXPECT_TRUE(dialog_->sliders[0]->isEnabled());

  dialog_->AddStepClicked();
  device_->ClearLog();
  dialog_->PlayClicked();
  EXPECT_FALSE(dialog_->Playing());
  EXPECT_NE(dialog_->StatusText().indexOf("ID 4 target 11200 is outside its limits LIM_R (lower) "
                                          "3500 .. LIM_L (upper) 11000; nothing moved"),
            -1)
      << dialog_->StatusText().toStdString();
  // Rounds of live readings go by: they keep each joint on the target it holds, and none goes
  // to the joint held outside its limits.
  ASSERT_TRUE(PumpUntil([&] { return TargetsSentTo(1).size() >= 3; }));
  WaitForBus();
  EXPECT_TRUE(TargetsSentTo(4).empty());
  for (const std::int32_t t : TargetsSentTo(1)) {
    EXPECT_EQ(t, 6000);
  }
  for (const FrameKind kind : FrameKinds()) {
    EXPECT_EQ(kind, FrameKind::kPosition) << FrameKindName(kind);
  }
  EXPECT_EQ(MotionOf(4).target, 11200);
  EXPECT_EQ(MotionOf(1).target, 6000);
}

// A single spoilt answer to one of ID 4's free frames while Hold reads it: the joint is held at
// its true position or not at all, and the slider shows nothing else.
struct SpoiltRead {
  const char* name;
  FaultKind kind;
  std::int32_t count;  // Fault::kEveryFrame: every free frame to ID 4
};

class PosesSpoiltReadTest : public PosesTrustTest,
                            public ::testing::WithParamInterface<SpoiltRead> {};

TEST_P(PosesSpoiltReadTest, NeverBecomesTheSlidersValue) {
  Open();
  const SpoiltRead& c = GetParam();
  device_->InjectFault(Fault(c.kind, c.count).OnlyFor(FrameKind::kFree).ForId(4));
  const int before = dialog_->sliders[1]->value();
  Hold();
  const std::vector<std::int32_t> sent = TargetsSentTo(4);
  for (const std::int32_t t : sent) {
    EXPECT_EQ(t, 10500) << "a position frame to where ID 4 does not stand";
  }
  if (dialog_->Holds(1)) {
    EXPECT_EQ(dialog_->sliders[1]->value(), 10500);
    EXPECT_TRUE(dialog_->sliders[1]->isEnabled());
    EXPECT_EQ(MotionOf(4).target, 10500);
  } else {
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dialog_->sliders[1]->value(), before);
    EXPECT_FALSE(dialog_->sliders[1]->isEnabled());
    EXPECT_TRUE(MotionOf(4).free);
  }
  if (c.count == Fault::kEveryFrame) {
    EXPECT_FALSE(dialog_->Holds(1));
    EXPECT_NE(dialog_->StatusText().indexOf("ID 4: its position could not be read soundly"), -1)
        << dialog_->StatusText().toStdString();
    EXPECT_EQ(dialog_->positions[1]->text(), "position ?");
  } else if (c.kind != FaultKind::kLate) {
    // One spoilt answer costs one more reading, no more. (A late one may spoil the next too.)
    EXPECT_TRUE(dialog_->Holds(1)) << dialog_->StatusText().toStdString();
  }
  // Joint 1 is sent nowhere but where it stands.
  for (const std::int32_t t : TargetsSentTo(1)) {
    EXPECT_EQ(t, VirtualDevice::kStartPosition);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PosesSpoiltReadTest,
    ::testing::Values(
        SpoiltRead{"garbage", FaultKind::kGarbage, 1}, SpoiltRead{"digits", FaultKind::kDigits, 1},
        SpoiltRead{"second", FaultKind::kSecond, 1}, SpoiltRead{"collide", FaultKind::kCollide, 1},
        SpoiltRead{"short", FaultKind::kShort, 1}, SpoiltRead{"long", FaultKind::kLong, 1},
        SpoiltRead{"late", FaultKind::kLate, 1}, SpoiltRead{"lost", FaultKind::kLost, 1},
        SpoiltRead{"garbage_every", FaultKind::kGarbage, Fault::kEveryFrame},
        SpoiltRead{"second_every", FaultKind::kSecond, Fault::kEveryFrame}),
    [](const ::testing::TestParamInfo<SpoiltRead>& info) { return std::string(info.param.name); });

// Once held, the live readings that come back garbled (well formed, or not) show as unreadable,
// never as a number; the joint is never sent anywhere but where it holds.
TEST_F(PosesTrustTest, AGarbledLiveReadingNeverShowsAsANumber) {
  Open();
  Hold();
  ASSERT_TRUE(dialog_->Holds(1));
  device_->ClearLog();
  device_->InjectFault(Fault(FaultKind::kDigits, 3).OnlyFor(FrameKind::kPosition).ForId(4));
  device_->InjectFault(Fault(FaultKind::kGarbage, 3).OnlyFor(FrameKind::kPosition).ForId(4));
  std::set<QString> shown;
  // Until six readings were spoilt and the label shows the joint again.
  ASSERT_TRUE(PumpUntil([&] {
    shown.insert(dialog_->positions[1]->text());
    return TargetsSentTo(4).size() >= 8 && dialog_->positions[1]->text() == "position 10500";
  }));
  EXPECT_TRUE(shown.count("position ?") == 1) << "the spoilt readings never showed as unreadable";
  for (const QString& text : shown) {
    EXPECT_TRUE(text == "position 10500" || text == "position ?" || text == "no answer")
        << text.toStdString();
  }
  for (const std::int32_t t : TargetsSentTo(4)) {
    EXPECT_EQ(t, 10500);
  }
  EXPECT_EQ(dialog_->sliders[1]->value(), 10500);
}

}  // namespace
}  // namespace tunedeck
