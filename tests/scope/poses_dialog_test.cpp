// The scope's poses: two poses captured by hand on a chain of virtual servos, a slider that
// moves a held joint within its limits, the sequence played (targets and positions on the plot,
// the joints ending on the last pose), a looped play stopped, and the motion file saved.
// With TUNEDECK_POSES_SCREENSHOT=FILE.png the dialog is grabbed into FILE.png after the play,
// and with TUNEDECK_POSES_HOLD_SCREENSHOT=FILE.png right after Hold (scripts/poses-screenshot
// runs it under a virtual X server).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/motion/motion_file.h"
#include "scope/poses_fixture.h"
#include "scope/scope_fixture.h"

namespace tunedeck {
namespace {

class PosesDialogTest : public testing::PosesFixture {
 protected:
  void SetUp() override {
    StartDevice();
    SetLimits(4, 3500, 10000);  // ID 4 may not go past 10000
    if (std::getenv("TUNEDECK_POSES_SCREENSHOT") != nullptr ||
        std::getenv("TUNEDECK_POSES_HOLD_SCREENSHOT") != nullptr) {
      // Slower joints, so the picture shows the positions lagging their targets.
      device_->SetLiveOf(1, 60, 40);
      device_->SetLiveOf(4, 60, 40);
    }
    // Joint 4 stands limp where a hand left it, joint 1 holds where it started.
    LimpAt(4, 8400);
    Open();
    if (std::getenv("TUNEDECK_POSES_SCREENSHOT") != nullptr ||
        std::getenv("TUNEDECK_POSES_HOLD_SCREENSHOT") != nullptr) {
      dialog_->show();
    }
  }

  QTemporaryDir folder_;
};

TEST_F(PosesDialogTest, CapturedPosesPlayAsASequenceWithTargetsAndPositionsPlotted) {
  // Held where they stand, the sliders show it; the slider of ID 4 keeps within its LIM_L of
  // 10000, and moves the joint.
  Hold();
  EXPECT_EQ(dialog_->sliders[1]->maximum(), 10000);
  EXPECT_EQ(dialog_->sliders[1]->value(), 8400);
  if (const char* shot = std::getenv("TUNEDECK_POSES_HOLD_SCREENSHOT")) {
    ASSERT_TRUE(PumpUntil([&] { return dialog_->positions[1]->text() == "position 8400"; }));
    ASSERT_TRUE(dialog_->grab().save(QString::fromLocal8Bit(shot), "PNG"));
  }
  dialog_->sliders[0]->setValue(8200);
  ASSERT_TRUE(PumpUntil([&] { return MotionOf(1).target == 8200; }));
  EXPECT_FALSE(MotionOf(1).free);
  // The label follows the joint to where it was sent.
  EXPECT_TRUE(PumpUntil([&] { return dialog_->positions[0]->text() == "position 8200"; }))
      << dialog_->positions[0]->text().toStdString();

  Capture("stand", 6000, 8000);
  EXPECT_FALSE(MotionOf(1).free);
  EXPECT_FALSE(MotionOf(4).free);
  EXPECT_EQ(MotionOf(4).target, 8000);
  EXPECT_EQ(dialog_->sliders[1]->value(), 8000);
  Capture("wave", 9000, 6000);
  Motion m = dialog_->CurrentMotion();
  ASSERT_EQ(m.poses.size(), 2u);
  EXPECT_EQ(m.poses[0].positions, (std::vector<std::int32_t>{6000, 8000}));
  EXPECT_EQ(m.poses[1].positions, (std::vector<std::int32_t>{9000, 6000}));
  EXPECT_EQ(dialog_->pose_name->text(), "pose3");

  dialog_->pose_list->setCurrentRow(0);
  dialog_->AddStepClicked();
  dialog_->pose_list->setCurrentRow(1);
  dialog_->AddStepClicked();
  dialog_->sequence->item(0, 1)->setText("400");
  dialog_->sequence->item(1, 1)->setText("600");
  dialog_->MoveStep(-1);  // wave up, first
  m = dialog_->CurrentMotion();
  ASSERT_EQ(m.steps.size(), 2u);
  EXPECT_EQ(m.steps[0], (MotionStep{"wave", 600, 0}));
  dialog_->MoveStep(1);  // and down again
  m = dialog_->CurrentMotion();
  EXPECT_EQ(m.steps[0], (MotionStep{"stand", 400, 0}));
  EXPECT_EQ(m.steps[1], (MotionStep{"wave", 600, 0}));

  device_->ClearLog();
  dialog_->PlayClicked();
  EXPECT_TRUE(dialog_->Playing());
  // The plot fills while it plays: the window is not held up by the bus.
  bool drawn_while_playing = false;
  ASSERT_TRUE(PumpUntil([&] {
    drawn_while_playing =
        drawn_while_playing || (dialog_->Playing() && dialog_->TargetSeries(4)->count() > 0);
    return !dialog_->Playing();
  })) << "the play never ended";
  EXPECT_TRUE(drawn_while_playing);
  EXPECT_NE(dialog_->StatusText().indexOf("Played"), -1) << dialog_->StatusText().toStdString();
  EXPECT_EQ(MotionOf(1).target, 9000);
  EXPECT_EQ(MotionOf(4).target, 6000);
  // Every frame's target on the plot (as many rounds as the bus carried, on a busy machine
  // fewer), and the answers the joint gave: none was spoilt, but one that came too long after the
  // one before it confirms nothing.
  const QRegularExpressionMatch frames =
      QRegularExpression(QStringLiteral("(\\d+) frames")).match(dialog_->StatusText());
  ASSERT_TRUE(frames.hasMatch()) << dialog_->StatusText().toStdString();
  for (const std::int32_t id : {1, 4}) {
    EXPECT_EQ(dialog_->TargetSeries(id)->count() * 2, frames.captured(1).toInt()) << id;
    EXPECT_GT(dialog_->TargetSeries(id)->count(), 5) << id;
    EXPECT_GT(dialog_->PositionSeries(id)->count(), dialog_->TargetSeries(id)->count() / 2) << id;
  }
  EXPECT_EQ(dialog_->TargetSeries(4)->points().back().y(), 6000);
  if (const char* shot = std::getenv("TUNEDECK_POSES_SCREENSHOT")) {
    ASSERT_TRUE(dialog_->grab().save(QString::fromLocal8Bit(shot), "PNG"));
  }

  // A looped play runs until Stop, and the joints then hold where they are.
  dialog_->loop->setChecked(true);
  dialog_->PlayClicked();
  ASSERT_TRUE(PumpUntil([&] { return dialog_->TargetSeries(1)->count() > 10; }));
  dialog_->StopClicked();
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->Playing(); }));
  EXPECT_NE(dialog_->StatusText().indexOf("Stopped"), -1) << dialog_->StatusText().toStdString();
  EXPECT_FALSE(MotionOf(1).free);

  // Saved, it reads back as the table shows it.
  const QString file = folder_.path() + "/robot.motion";
  modal->AnswerFileDialog(FileDialogResult{true, file, 1});
  dialog_->SaveClicked();
  const MotionRead read = ReadMotionFile(file.toStdString());
  ASSERT_TRUE(read.motion) << read.problems.front();
  EXPECT_EQ(*read.motion, dialog_->CurrentMotion());
}

class ScopePosesTest : public testing::ScopeWindowTest {};

TEST_F(ScopePosesTest, PosesStopsTheSamplingAndWorksWithTheTickedJoints) {
  ScanAndFree({4, 1});
  ASSERT_TRUE(window->poses->isEnabled());
  std::vector<std::int32_t> joints;
  bool limits = false;
  modal->AnswerDialog([&](QDialog& d) {
    auto* poses = qobject_cast<PosesDialog*>(&d);
    ASSERT_NE(poses, nullptr);
    joints = poses->Ids();
    limits = PumpUntil([&] { return poses->LimitsKnown(); });
    poses->HoldClicked();
    PumpUntil([&] { return !poses->Busy(); });
    d.accept();
  });
  window->PosesClicked();
  EXPECT_TRUE(window->SampledIds().empty());
  EXPECT_EQ(joints, (std::vector<std::int32_t>{1, 4}));
  EXPECT_TRUE(limits);
  EXPECT_EQ(window->StatusText(), "The joints hold where they are.");
  for (const ServoState& s : device->Servos()) {
    EXPECT_FALSE(s.motion.free) << "ID " << s.id;
  }
  // Held, they are limp no more: closing the window asks nothing.
  EXPECT_TRUE(window->LimpIds().empty());
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace tunedeck
