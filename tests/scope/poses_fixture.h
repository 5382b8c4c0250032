#pragma once
// The poses dialog on a chain of virtual servos 1 and 4, its bus the scope's worker thread; every
// dialog answered by the script. Each test sets the joints' limits and where they stand before
// the dialog opens.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device/sequences.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"
#include "scope/bus_worker.h"
#include "scope/poses_dialog.h"
#include "sim/control.h"
#include "sim/virtual_device.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck::testing {

class PosesFixture : public ::testing::Test {
 protected:
  // Runs the event loop until `done` holds; false after `timeout` (generous: the machine may be
  // busy).
  static bool PumpUntil(const std::function<bool()>& done,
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

  // The chain, each servo with the default block; the bus thread on its line. No dialog yet.
  void StartDevice() {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    worker_ = std::make_unique<BusWorker>(device_->Start(), nullptr, BusWorker::Callbacks{});
  }
  void TearDown() override {
    dialog_.reset();
    worker_.reset();
    if (device_) {
      device_->Stop();
    }
  }

  // The servo's LIM_R (lower) and LIM_L (upper).
  void SetLimits(std::int32_t id, std::int32_t lower, std::int32_t upper) {
    ParameterBlock block = VirtualDevice::DefaultBlock();
    ParameterValues v = DecodeParameterValues(block);
    v.LWLIM = lower;
    v.UPLIM = upper;
    EncodeParameterValues(v, block);
    ASSERT_TRUE(device_->SetBlockOf(id, block));
  }
  // The joint goes limp (its free frame, through the bus thread) and a hand puts it at `at`.
  void LimpAt(std::int32_t id, std::int32_t at) {
    worker_->Post([id](DeviceBus& bus) { ReadPosition(bus, IndexForId(id)); });
    ASSERT_TRUE(PumpUntil([&] { return MotionOf(id).free; }));
    Hand(id, at);
  }
  void Hand(std::int32_t id, std::int32_t at) {
    ASSERT_EQ(RunControlCommand(*device_, "hand " + std::to_string(id) + " " + std::to_string(at)),
              "ok");
  }

  // The dialog for joints 1 and 4, once it has read their limits.
  void Open() {
    dialog_ = std::make_unique<PosesDialog>(worker_.get(), std::vector<std::int32_t>{1, 4});
    dialog_->resize(1100, 680);
    ASSERT_TRUE(PumpUntil([&] { return dialog_->LimitsKnown(); }))
        << dialog_->StatusText().toStdString();
  }

  // Every job posted to the bus thread before now has ended.
  void WaitForBus() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    worker_->Post([done](DeviceBus&) { *done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done->load(); }));
  }
  void Hold() {
    dialog_->HoldClicked();
    ASSERT_TRUE(PumpUntil([&] { return !dialog_->Busy(); })) << dialog_->StatusText().toStdString();
  }
  // Captures pose `name` with the joints put at `p1` and `p4` while they are limp.
  void Capture(const QString& name, std::int32_t p1, std::int32_t p4) {
    const int before = dialog_->pose_list->count();
    modal->AnswerMessageBox(mb::IDOK);  // the joints go limp
    modal->AnswerMessageBox([this, p1, p4](const MessageBoxRequest&) {
      Hand(1, p1);
      Hand(4, p4);
      return mb::IDOK;  // the robot is in the pose
    });
    dialog_->pose_name->setText(name);
    dialog_->CaptureClicked();
    ASSERT_TRUE(PumpUntil([&] { return dialog_->pose_list->count() > before && !dialog_->Busy(); }))
        << dialog_->StatusText().toStdString();
  }

  MotionState MotionOf(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s.motion;
      }
    }
    return {};
  }
  // The targets of the position frames to `id` in the log, in order.
  std::vector<std::int32_t> TargetsSentTo(std::int32_t id) const {
    std::vector<std::int32_t> targets;
    for (const FrameLogEntry& e : device_->Log()) {
      if (ClassifyFrame(e.bytes) == FrameKind::kPosition &&
          e.bytes[0] == CommandHeader(CMD_POS, IndexForId(id))) {
        targets.push_back(e.bytes[1] * 128 + e.bytes[2]);
      }
    }
    return targets;
  }
  // The kinds of the frames in the log, in order.
  std::vector<FrameKind> FrameKinds() const {
    std::vector<FrameKind> kinds;
    for (const FrameLogEntry& e : device_->Log()) {
      if (const std::optional<FrameKind> kind = ClassifyFrame(e.bytes)) {
        kinds.push_back(*kind);
      }
    }
    return kinds;
  }

  ScopedScriptedModal modal;
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<BusWorker> worker_;
  std::unique_ptr<PosesDialog> dialog_;
};

}  // namespace tunedeck::testing
