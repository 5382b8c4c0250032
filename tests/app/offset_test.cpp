// The offset row against the virtual device: the step buttons, Enter in the offset box and
// leaving it, with the device's block read, changed in its two offset bytes only, and written.
#include <gtest/gtest.h>

#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"
#include "ui/qt_app.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using testing::DeviceWindowTest;
using testing::Text;

ParameterBlock WithOffsetBytes(ParameterBlock block, std::uint8_t hi, std::uint8_t lo) {
  block[block::kOffset] = hi;
  block[block::kOffset + 1] = lo;
  return block;
}

std::string Status(const TForm1& form) {
  return form.StatusText().toStdString();
}

// The block read twice (the two must agree), a block write of the whole block, then the block
// read back, all for ID 5.
void ExpectReadThenWrite(const std::vector<std::string>& frames) {
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], "A5 00");
  EXPECT_EQ(frames[1], "A5 00");
  EXPECT_EQ(frames[2].substr(0, 5), "C5 00");
  EXPECT_EQ(frames[2].size(), 60u * 3 - 1);  // 60 bytes
  EXPECT_EQ(frames[3], "A5 00");
}

// --- The step buttons -----------------------------------------------------------------------

struct StepCase {
  const char* name;
  std::uint8_t hi, lo;  // offset bytes the device holds
  bool up;
  std::uint8_t written_hi, written_lo;
  int shown;
};

// Test names, not object bytes, in failure messages.
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

class OffsetStepTest : public DeviceWindowTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(OffsetStepTest, StepsFromTheDevicesOffsetAndWritesTheBlockBack) {
  const StepCase& c = GetParam();
  SelectId(5);
  const ParameterBlock held = WithOffsetBytes(VirtualDevice::DefaultBlock(), c.hi, c.lo);
  device->SetBlock(held);
  // The window shows another value (no block decoded since it changed): the step must not
  // start from it.
  form->SetOffset(123);

  (c.up ? form->OFFSET_INC : form->OFFSET_DEC)->click();

  ExpectReadThenWrite(Frames());
  // Every other byte goes back as the device held it.
  EXPECT_EQ(device->Block(), WithOffsetBytes(held, c.written_hi, c.written_lo));
  EXPECT_EQ(form->Offset(), c.shown);
  EXPECT_EQ(Text(form->OFFSET_E), std::to_string(c.shown));
  EXPECT_EQ(Status(*form), "PROGRAM OK");
  EXPECT_TRUE(WindowEnabled(form.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, OffsetStepTest,
    ::testing::Values(StepCase{"Up170", 0x0A, 0x0A, true, 0x0A, 0x0B, 171},
                      StepCase{"Down170", 0x0A, 0x0A, false, 0x0A, 0x09, 169},
                      StepCase{"UpAt210Stays", 0x0D, 0x02, true, 0x0D, 0x02, 210},
                      StepCase{"DownAt100Stays", 0x06, 0x04, false, 0x06, 0x04, 100},
                      // Outside the range: a step toward it moves by one, away from it stays.
                      StepCase{"UpAt250Stays", 0x0F, 0x0A, true, 0x0F, 0x0A, 250},
                      StepCase{"DownFrom250", 0x0F, 0x0A, false, 0x0F, 0x09, 249},
                      StepCase{"UpFrom50", 0x03, 0x02, true, 0x03, 0x03, 51},
                      StepCase{"DownAt50Stays", 0x03, 0x02, false, 0x03, 0x02, 50},
                      // Digits above 15 (266): an unchanged value goes back byte for byte; a
                      // changed one is written as two digits, held to 255, and shown as written.
                      StepCase{"UpAtOversizedDigitsStays", 0x10, 0x0A, true, 0x10, 0x0A, 266},
                      StepCase{"DownFromOversizedDigits", 0x10, 0x0A, false, 0x0F, 0x0F, 255}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

struct StepFailureCase {
  const char* name;
  FrameKind silent;
  std::size_t frames;
  int shown;  // what the box shows afterwards
};

void PrintTo(const StepFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class OffsetStepFailureTest : public DeviceWindowTest,
                              public ::testing::WithParamInterface<StepFailureCase> {};

TEST_P(OffsetStepFailureTest, ShowsNGAndNeverAnOffsetTheDeviceDidNotTake) {
  const StepFailureCase& c = GetParam();
  SelectId(5);
  const ParameterBlock held = device->Block();  // offset 170
  ASSERT_EQ(BlockOffset(held), 170);
  form->SetOffset(123);
  device->InjectFault(Fault(FaultKind::kSilent).OnlyFor(c.silent));

  form->OFFSET_INC->click();

  EXPECT_EQ(Frames().size(), c.frames);
  EXPECT_EQ(Frames()[0], "A5 00");
  EXPECT_EQ(device->Block(), held);
  EXPECT_EQ(form->Offset(), c.shown);
  EXPECT_EQ(Text(form->OFFSET_E), std::to_string(c.shown));
  EXPECT_EQ(Status(*form), "PROGRAM NG");
  EXPECT_TRUE(WindowEnabled(form.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OffsetStepFailureTest,
    ::testing::Values(
        // Nothing is written and the window keeps what it showed.
        StepFailureCase{"BlockReadFails", FrameKind::kBlockRead, 1, 123},
        // The box goes back to the offset the device still holds, as read back.
        StepFailureCase{"BlockWriteFails", FrameKind::kBlockWrite, 4, 170}),
    [](const ::testing::TestParamInfo<StepFailureCase>& info) {
      return std::string(info.param.name);
    });

// --- Enter in the offset box ----------------------------------------------------------------

struct EnterCase {
  const char* name;
  const char* typed;
  std::uint8_t written_hi, written_lo;
  int shown;
};

void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

class OffsetEnterTest : public DeviceWindowTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(OffsetEnterTest, ClampsAndWritesTheTypedOffset) {
  const EnterCase& c = GetParam();
  SelectId(5);
  const ParameterBlock held = device->Block();
  form->SetOffset(150);  // the current offset, the fallback of a text that is no number
  form->OFFSET_E->SetText(QString::fromUtf8(c.typed));

  form->OFFSET_E->UserEnter();

  ExpectReadThenWrite(Frames());
  EXPECT_EQ(device->Block(), WithOffsetBytes(held, c.written_hi, c.written_lo));
  EXPECT_EQ(form->Offset(), c.shown);
  EXPECT_EQ(Text(form->OFFSET_E), std::to_string(c.shown));
  EXPECT_EQ(Status(*form), "PROGRAM OK");
}

INSTANTIATE_TEST_SUITE_P(
    Typed, OffsetEnterTest,
    ::testing::Values(EnterCase{"InRange", "180", 0x0B, 0x04, 180},
                      EnterCase{"Above", "300", 0x0D, 0x02, 210},
                      EnterCase{"Below", "50", 0x06, 0x04, 100},
                      EnterCase{"Hex", "$B4", 0x0B, 0x04, 180},
                      EnterCase{"LettersWriteTheCurrentOffset", "abc", 0x09, 0x06, 150},
                      EnterCase{"EmptyWritesTheCurrentOffset", "", 0x09, 0x06, 150}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

struct EnterFailureCase {
  const char* name;
  FrameKind silent;
  std::size_t frames;
};

void PrintTo(const EnterFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class OffsetEnterFailureTest : public DeviceWindowTest,
                               public ::testing::WithParamInterface<EnterFailureCase> {};

TEST_P(OffsetEnterFailureTest, RestoresThePreviousOffset) {
  const EnterFailureCase& c = GetParam();
  SelectId(5);
  const ParameterBlock held = device->Block();
  form->SetOffset(150);
  form->OFFSET_E->SetText(QStringLiteral("180"));
  device->InjectFault(Fault(FaultKind::kSilent).OnlyFor(c.silent));

  form->OFFSET_E->UserEnter();

  EXPECT_EQ(Frames().size(), c.frames);
  EXPECT_EQ(device->Block(), held);
  EXPECT_EQ(form->Offset(), 150);
  EXPECT_EQ(Text(form->OFFSET_E), "150");
  EXPECT_EQ(Status(*form), "PROGRAM NG");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OffsetEnterFailureTest,
    ::testing::Values(EnterFailureCase{"BlockReadFails", FrameKind::kBlockRead, 1},
                      EnterFailureCase{"BlockWriteFails", FrameKind::kBlockWrite, 4}),
    [](const ::testing::TestParamInfo<EnterFailureCase>& info) {
      return std::string(info.param.name);
    });

using OffsetTest = DeviceWindowTest;

TEST_F(OffsetTest, LeavingTheBoxDropsWhatWasTypedAndWritesNothing) {
  SelectId(5);
  form->OFFSET_E->SetText(QString());
  for (const char* digit : {"1", "8", "0"}) {
    form->OFFSET_E->UserKey(Qt::Key_0 + (digit[0] - '0'), QString::fromUtf8(digit));
  }
  ASSERT_EQ(Text(form->OFFSET_E), "180");  // typed characters reach the box

  form->OFFSET_E->UserExit();
  PumpFor(50ms);

  EXPECT_EQ(Text(form->OFFSET_E), "170");
  EXPECT_EQ(form->Offset(), 170);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(OffsetTest, WithNoDeviceBothPathsReportNG) {
  device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  form->OFFSET_DEC->click();
  EXPECT_EQ(Status(*form), "PROGRAM NG");
  form->OFFSET_E->SetText(QStringLiteral("200"));
  form->OFFSET_E->UserEnter();
  EXPECT_EQ(Status(*form), "PROGRAM NG");

  // "what number" is not detected first: the frames carry the header FF.
  EXPECT_EQ(Frames(), (std::vector<std::string>{"FF 00", "FF 00"}));
  EXPECT_EQ(Text(form->OFFSET_E), "170");
}

// --- While a transaction waits --------------------------------------------------------------

class SlowOffsetTest : public DeviceWindowTest {
 protected:
  void SetUp() override {
    device_options.latency = 30ms;
    DeviceWindowTest::SetUp();
  }
};

TEST_F(SlowOffsetTest, TheWindowTakesNoInputDuringAStep) {
  SelectId(5);
  std::vector<bool> enabled_while_waiting;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (form->FInTransaction) {
      enabled_while_waiting.push_back(WindowEnabled(form.get()));
    }
  });
  sampler.start(1);
  // A second click by the user while the first step waits on the device.
  QTimer::singleShot(5ms, form.get(), [this] {
    testing::SendClick(*form->OFFSET_INC, form->OFFSET_INC->rect().center());
  });

  form->OFFSET_INC->click();
  sampler.stop();

  ExpectReadThenWrite(Frames());
  EXPECT_EQ(BlockOffset(device->Block()), 171);
  ASSERT_FALSE(enabled_while_waiting.empty());
  EXPECT_EQ(std::count(enabled_while_waiting.begin(), enabled_while_waiting.end(), true), 0)
      << "of " << enabled_while_waiting.size() << " looks while a transaction waited";
  EXPECT_TRUE(WindowEnabled(form.get()));

  // The same click once the window is enabled again is a step of its own.
  device->ClearLog();
  testing::SendClick(*form->OFFSET_INC, form->OFFSET_INC->rect().center());
  ExpectReadThenWrite(Frames());
  EXPECT_EQ(BlockOffset(device->Block()), 172);
  EXPECT_EQ(Text(form->OFFSET_E), "172");
}

TEST_F(SlowOffsetTest, EnterWritesTheBlockBackToTheDeviceItCameFrom) {
  SelectId(5);
  form->OFFSET_E->SetText(QStringLiteral("180"));
  // The ID list moves (arrow keys on the closed list) while the block read waits.
  QTimer::singleShot(5ms, form.get(), [this] { SelectId(3); });

  form->OFFSET_E->UserEnter();

  ExpectReadThenWrite(Frames());
  EXPECT_EQ(BlockOffset(device->Block()), 180);
  EXPECT_EQ(Status(*form), "PROGRAM OK");
  EXPECT_EQ(form->IdNumber->ItemIndex(), 4);
}

}  // namespace
}  // namespace tunedeck
