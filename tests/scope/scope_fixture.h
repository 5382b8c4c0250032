#pragma once
// A scope window on a virtual device: its port typed in, snapshots kept in the test's folder,
// every dialog answered by the script.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "scope/scope_window.h"
#include "sim/virtual_device.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck::testing {

class ScopeWindowTest : public ::testing::Test {
 protected:
  DeviceOptions device_options = [] {
    DeviceOptions options;
    options.id = 4;
    options.ids = {4, 1};  // a chain; the hand moves the first
    options.pace = false;
    return options;
  }();

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    saved_state_home_ = qgetenv("XDG_STATE_HOME");
    had_state_home_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toLocal8Bit());
    device = std::make_unique<VirtualDevice>(device_options);
    const std::string path = device->Start();
    ScopeOptions options;
    options.port = QString::fromStdString(path);
    options.settings_file = (folder_.path() + "/Tunedeck.ini").toStdString();
    window = std::make_unique<ScopeWindow>(options);
  }

  void TearDown() override {
    window.reset();
    device->Stop();
    if (had_state_home_) {
      qputenv("XDG_STATE_HOME", saved_state_home_);
    } else {
      qunsetenv("XDG_STATE_HOME");
    }
  }

  QString SnapshotFolder() const { return folder_.path() + "/state/tunedeck/snapshots"; }
  QString Folder() const { return folder_.path(); }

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

  // Scan, tick `ids`, then FREE with the warning accepted.
  void ScanAndFree(const std::vector<std::int32_t>& ids = {4}) {
    window->ScanClicked();
    ASSERT_TRUE(PumpUntil([&] { return !window->FoundIds().empty(); }))
        << window->StatusText().toStdString();
    const std::vector<std::int32_t> found = window->FoundIds();
    for (std::int32_t id : ids) {
      ASSERT_NE(std::find(found.begin(), found.end(), id), found.end())
          << "ID " << id << " not found: " << window->StatusText().toStdString();
    }
    for (std::int32_t id : found) {
      window->SetTicked(id, std::find(ids.begin(), ids.end(), id) != ids.end());
    }
    modal->AnswerMessageBox(mb::IDOK);
    window->FreeClicked();
    ASSERT_FALSE(window->SampledIds().empty()) << window->StatusText().toStdString();
  }

  // Waits until the window has taken at least `count` samples of `id`.
  bool WaitForSamples(std::int32_t id, std::int64_t count) {
    return PumpUntil([&] { return window->Samples().RangeOf(id).samples >= count; });
  }

  QTemporaryDir folder_;
  QByteArray saved_state_home_;
  bool had_state_home_ = false;
  ScopedScriptedModal modal;
  std::unique_ptr<VirtualDevice> device;
  std::unique_ptr<ScopeWindow> window;
};

}  // namespace tunedeck::testing
