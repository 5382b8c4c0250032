// Finding the servo when no ID is chosen, on a robot's chain: the answers of several servos to
// the ID read meet on the line as one that names an ID, so the window names the servos that
// answer and chooses none, and acts on none of them.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/doctor/diagnosis.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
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

// Every way the window detects the servo: each with "what number" chosen.
struct Detection {
  const char* name;
  std::function<void(TForm1&)> start;
  bool waits;  // the detection runs later, from the polling timer
};

const Detection kDetections[] = {
    {"IdListCloseUp", [](TForm1& f) { f.IdNumber->UserCloseUp(kNoIdIndex); }, false},
    {"WriteButton", [](TForm1& f) { f.Button1->click(); }, false},
    {"Program", [](TForm1& f) { f.PROGRAM_BTN->click(); }, false},
    {"MoveBar", [](TForm1& f) { f.Move->UserScroll(scPosition, 900); }, false},
    {"FreePolling", [](TForm1& f) { f.Free->SetChecked(true); }, true},
};

class ChainDetectionTest : public testing::DeviceWindowTest,
                           public ::testing::WithParamInterface<Detection> {
 protected:
  void SetUp() override {
    device_options.ids = {1, 4, 9};
    device_options.chain = true;
    DeviceWindowTest::SetUp();
    for (std::int32_t id : {1, 4, 9}) {
      ASSERT_TRUE(device->SetLiveOf(id, 30 + id, 40 + id));
    }
  }

  std::string Status() const { return form->StatusText().toStdString(); }
};

TEST_P(ChainDetectionTest, NamesTheServosChoosesNoIdAndActsOnNone) {
  const std::vector<ServoState> before = device->Servos();
  const ParameterValues shown = form->EditorValues();
  GetParam().start(*form);
  if (GetParam().waits) {
    ASSERT_TRUE(WaitUntil([&] { return !form->Tch->Enabled(); }));
  }

  EXPECT_EQ(Status(), "3 servos answer (1, 4, 9)");
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex);
  EXPECT_FALSE(form->StatusHint().isEmpty());
  EXPECT_EQ(form->EditorValues(), shown);
  // Only reads went out; the one frame addressed to the ID the ID read named reached no servo.
  for (const FrameLogEntry& e : device->Log()) {
    const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
    ASSERT_TRUE(kind) << HexBytes(e.bytes);
    // The census asks each servo its live stretch and speed: reads that change nothing.
    const bool read = *kind == FrameKind::kIdRead || *kind == FrameKind::kStretchRead ||
                      *kind == FrameKind::kSpeedRead ||
                      (*kind == FrameKind::kFree && e.bytes[0] == 0x80);
    EXPECT_TRUE(read) << HexBytes(e.bytes);
  }
  const std::vector<ServoState> after = device->Servos();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].block, before[i].block) << "ID " << after[i].id;
    EXPECT_FALSE(after[i].motion.free) << "ID " << after[i].id;
    EXPECT_EQ(after[i].motion.stretch, before[i].motion.stretch) << "ID " << after[i].id;
  }

  // The user then picks one of them: it answers as it always has.
  device->ClearLog();
  form->IdNumber->UserCloseUp(IndexForId(4));
  EXPECT_EQ(Status(), "ID OK");
  EXPECT_EQ(Frames(), (Strings{"A4 01", "A4 02", "84 00 00", "A4 00", "A4 00"}));
  EXPECT_EQ(form->Stretch->Position(), 34);
}

INSTANTIATE_TEST_SUITE_P(Entries, ChainDetectionTest, ::testing::ValuesIn(kDetections),
                         [](const auto& info) { return std::string(info.param.name); });

// One servo, whose answer to the first read after the ID read is lost: the census finds it alone
// under the ID the ID read named, so only that read failed.
using LoneDetectionTest = testing::DeviceWindowTest;

TEST_F(LoneDetectionTest, ALostAnswerOfTheServoFoundIsAFailedReadBack) {
  device->InjectFault(Fault(FaultKind::kSilent).OnlyFor(FrameKind::kStretchRead));
  form->IdNumber->UserCloseUp(kNoIdIndex);

  EXPECT_EQ(form->StatusText().toStdString(), "ID NG");
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "5");
  const Strings frames = Frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(Strings(frames.begin(), frames.begin() + 2), (Strings{"E0 00 00 00", "A5 01"}));
  // The census ends with the ID read that agrees with it; nothing is read back after it.
  EXPECT_EQ(frames.back(), "E0 00 00 00");
  for (std::size_t i = 2; i + 1 < frames.size(); ++i) {
    const std::optional<FrameKind> kind = ClassifyFrame(device->Log()[i].bytes);
    EXPECT_TRUE(kind == FrameKind::kStretchRead || kind == FrameKind::kSpeedRead) << frames[i];
  }
}

TEST_F(LoneDetectionTest, TwoDevicesOnOneIdAreNamedAsSuch) {
  ASSERT_TRUE(device->SetTwin(5));
  form->IdNumber->UserCloseUp(kNoIdIndex);

  EXPECT_EQ(form->StatusText().toStdString(), "ID NG");
  EXPECT_EQ(form->StatusHint().toStdString(), FindingHintJa(FindingCode::kSharedId));
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex);
  for (const FrameLogEntry& e : device->Log()) {
    EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kFree) << "no servo goes limp";
  }
}

}  // namespace
}  // namespace tunedeck
