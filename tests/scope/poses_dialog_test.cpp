// The scope's poses: two poses captured by hand on a chain of virtual servos, a slider that
// moves a joint within its limits, the sequence played (targets and positions on the plot, the
// joints ending on the last pose), a looped play stopped, and the motion file saved.
// With TUNEDECK_POSES_SCREENSHOT=FILE.png the dialog is grabbed into FILE.png after the play
// (scripts/poses-screenshot runs it under a virtual X server).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/motion/motion_file.h"
#include "core/protocol/parameter_block.h"
#include "scope/bus_worker.h"
#include "scope/poses_dialog.h"
#include "scope_fixture.h"
#include "sim/control.h"
#include "sim/virtual_device.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

using testing::ScopedScriptedModal;

bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class PosesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    ParameterBlock block = VirtualDevice::DefaultBlock();
    ParameterValues v = DecodeParameterValues(block);
    v.UPLIM = 10000;  // ID 4 may not go past 10000
    EncodeParameterValues(v, block);
    device_ = std::make_unique<VirtualDevice>(options);
    ASSERT_TRUE(device_->SetBlockOf(4, block));
    worker_ = std::make_unique<BusWorker>(device_->Start(), nullptr, BusWorker::Callbacks{});
    dialog_ = std::make_unique<PosesDialog>(worker_.get(), std::vector<std::int32_t>{1, 4});
    dialog_->resize(1100, 680);
    if (std::getenv("TUNEDECK_POSES_SCREENSHOT") != nullptr) {
      dialog_->show();
      // Slower joints, so the picture shows the positions lagging their targets.
      device_->SetLiveOf(1, 60, 40);
      device_->SetLiveOf(4, 60, 40);
    }
    ASSERT_TRUE(PumpUntil([&] { return dialog_->LimitsKnown(); }))
        << dialog_->StatusText().toStdString();
  }
  void TearDown() override {
    dialog_.reset();
    worker_.reset();
    device_->Stop();
  }
  MotionState MotionOf(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s.motion;
      }
    }
    return {};
  }
  void Hands(std::int32_t p1, std::int32_t p4) {
    ASSERT_EQ(RunControlCommand(*device_, "hand 1 " + std::to_string(p1)), "ok");
    ASSERT_EQ(RunControlCommand(*device_, "hand 4 " + std::to_string(p4)), "ok");
  }
  void Capture(const QString& name) {
    const int before = dialog_->pose_list->count();
    modal->AnswerMessageBox(mb::IDOK);  // the joints go limp
    modal->AnswerMessageBox(mb::IDOK);  // the robot is in the pose
    dialog_->pose_name->setText(name);
    dialog_->CaptureClicked();
    ASSERT_TRUE(PumpUntil([&] { return dialog_->pose_list->count() > before && !dialog_->Busy(); }))
        << dialog_->StatusText().toStdString();
  }

  QTemporaryDir folder_;
  ScopedScriptedModal modal;
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<BusWorker> worker_;
  std::unique_ptr<PosesDialog> dialog_;
};

TEST_F(PosesDialogTest, CapturedPosesPlayAsASequenceWithTargetsAndPositionsPlotted) {
  // The slider of ID 4 keeps within its LIM_L of 10000, and moves the joint.
  EXPECT_EQ(dialog_->sliders[1]->maximum(), 10000);
  dialog_->sliders[0]->setValue(8200);
  ASSERT_TRUE(PumpUntil([&] { return MotionOf(1).target == 8200; }));
  EXPECT_FALSE(MotionOf(1).free);

  Hands(6000, 8000);
  Capture("stand");
  EXPECT_FALSE(MotionOf(1).free);
  EXPECT_FALSE(MotionOf(4).free);
  EXPECT_EQ(MotionOf(4).target, 8000);
  Hands(9000, 6000);
  Capture("wave");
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
  EXPECT_TRUE(PumpUntil([&] { return dialog_->TargetSeries(4)->count() > 5; }));
  EXPECT_TRUE(dialog_->Playing());
  ASSERT_TRUE(PumpUntil([&] { return !dialog_->Playing(); })) << "the play never ended";
  EXPECT_NE(dialog_->StatusText().indexOf("Played"), -1) << dialog_->StatusText().toStdString();
  EXPECT_EQ(MotionOf(1).target, 9000);
  EXPECT_EQ(MotionOf(4).target, 6000);
  for (const std::int32_t id : {1, 4}) {
    EXPECT_GT(dialog_->TargetSeries(id)->count(), 20) << id;
    EXPECT_GT(dialog_->PositionSeries(id)->count(), 20) << id;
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

TEST_F(PosesDialogTest, APoseOutsideAJointsLimitsMovesNothing) {
  Hands(6000, 10500);  // past ID 4's LIM_L of 10000
  Capture("far");
  dialog_->AddStepClicked();
  device_->ClearLog();
  dialog_->PlayClicked();
  EXPECT_FALSE(dialog_->Playing());
  EXPECT_NE(dialog_->StatusText().indexOf("ID 4 target 10500 is outside its limits"), -1)
      << dialog_->StatusText().toStdString();
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(device_->Log().empty());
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
}

}  // namespace
}  // namespace tunedeck
