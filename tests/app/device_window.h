#pragma once
// A main window whose COM1 leads to a virtual device on a pseudo-terminal: the bed of the
// end-to-end tests of the device operations. The window is created and started as at a real
// start (settings file with CommPort 1, no notice), with the device's log cleared afterwards.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/form.h"
#include "sim/virtual_device.h"
#include "ui/message_pump.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck::testing {

class DeviceWindowTest : public ::testing::Test {
 protected:
  // Options of the device the next SetUp starts; change them in a derived SetUp before calling
  // DeviceWindowTest::SetUp(). Unpaced by default: the tests are about bytes, not timing.
  DeviceOptions device_options = [] {
    DeviceOptions options;
    options.id = 5;
    options.pace = false;
    return options;
  }();

  // The window's command-line arguments; set them in a derived SetUp like device_options.
  QStringList arguments;
  // The status the start-up leaves ("-v" adds the version date).
  std::string start_status = "COM1 OK";

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Snapshots of block writes go to the test's folder, never into the real home.
    saved_state_home_ = qgetenv("XDG_STATE_HOME");
    had_state_home_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toLocal8Bit());
    device = std::make_unique<VirtualDevice>(device_options);
    const std::string path = device->Start();
    {
      std::ofstream ini((folder_.path() + "/Tunedeck.ini").toStdString(), std::ios::binary);
      ini << "[Corvn]\r\nCommPort=1\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM1=" << path << "\r\n\r\n";
    }
    SetExecutableDir(folder_.path());
    form = std::make_unique<TForm1>(arguments);
    form->FormCreate(form.get());
    ASSERT_EQ(form->StatusText().toStdString(), start_status);
    device->ClearLog();
  }

  void TearDown() override {
    form.reset();
    device->Stop();
    SetExecutableDir(QString());
    if (had_state_home_) {
      qputenv("XDG_STATE_HOME", saved_state_home_);
    } else {
      qunsetenv("XDG_STATE_HOME");
    }
  }

  // The folder the window's snapshots go to.
  QString SnapshotFolder() const { return folder_.path() + "/state/tunedeck/snapshots"; }

  // Every frame the device received since the last ClearLog, as "A5 01" texts, half frames
  // and stray bytes included.
  std::vector<std::string> Frames() const {
    std::vector<std::string> frames;
    for (const FrameLogEntry& entry : device->Log()) {
      frames.push_back(HexBytes(entry.bytes));
    }
    return frames;
  }

  // No frame reached the device before the previous one had been answered in full.
  void ExpectFramesOneAtATime() const {
    const std::vector<FrameLogEntry> log = device->Log();
    for (std::size_t i = 1; i < log.size(); ++i) {
      const SimClock::time_point previous_end = log[i - 1].reply_end.value_or(log[i - 1].last_byte);
      EXPECT_GT(log[i].first_byte, previous_end) << "frame " << i << " (" << HexBytes(log[i].bytes)
                                                 << ") overlaps " << HexBytes(log[i - 1].bytes);
    }
  }

  // Selects the ID list's entry for `id` the way the arrow keys do: no close-up, no sync.
  void SelectId(int id) { form->IdNumber->SetItemIndex(id + 1); }

  // Runs the event loop for `duration` (timer ticks, queued calls).
  static void PumpFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
  }

  QTemporaryDir folder_;
  QByteArray saved_state_home_;
  bool had_state_home_ = false;
  std::unique_ptr<VirtualDevice> device;
  std::unique_ptr<TForm1> form;
  ScopedScriptedModal modal;
};

// What an edit box of the window shows.
inline std::string Text(const TEdit* edit) {
  return edit->Text().toStdString();
}

}  // namespace tunedeck::testing
