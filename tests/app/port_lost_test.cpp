// An adapter unplugged while FREE polls: the window stops polling, gives the port up and says
// so once; choosing the port again opens it.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "app/device_window.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using testing::DeviceWindowTest;

// Pumps the event loop until `done` holds or `timeout` has passed; the result of `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QEventLoop loop;
    QTimer::singleShot(10ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

class PortLostTest : public DeviceWindowTest {
 protected:
  std::string Status() const { return form->StatusText().toStdString(); }
};

TEST_F(PortLostTest, HangUpDuringFreeModeStopsPollingAndShowsThePortsFailureOnce) {
  SelectId(5);
  device->InjectFault(Fault(FaultKind::kHangup).OnlyFor(FrameKind::kFree));
  form->Free->SetChecked(true);
  ASSERT_TRUE(WaitFor([&] { return Status() == "COM1 NG"; })) << Status();
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
  EXPECT_FALSE(form->CommX1.IsOpen());
  // No tick runs any more: a poll would leave the status empty.
  PumpFor(400ms);
  EXPECT_EQ(Status(), "COM1 NG");

  // Plugged in again (here: a new device where the settings say COM1 is).
  VirtualDevice again(device_options);
  const std::string path = again.Start();
  {
    std::ofstream ini((folder_.path() + "/Tunedeck.ini").toStdString(), std::ios::binary);
    ini << "[Corvn]\r\nCommPort=1\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM1=" << path << "\r\n\r\n";
  }
  form->CommPortCloseUp(form.get());
  EXPECT_EQ(Status(), "COM1 OK");
  again.SetPosition(9000);
  form->Free->SetChecked(true);
  EXPECT_TRUE(WaitFor([&] { return form->Move_E->Text() == QStringLiteral("9000"); }))
      << form->Move_E->Text().toStdString();
  form->Free->SetChecked(false);
  form.reset();  // closes the port before `again` goes
}

}  // namespace
}  // namespace tunedeck
