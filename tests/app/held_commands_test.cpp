// Commands that arrive while another operation waits on the bus: they act on what the user saw
// when acting, run in the order of the user's last actions, and leave the window showing what
// the device holds.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class HeldCommandTest : public testing::DeviceWindowTest {
 protected:
  void SetUp() override {
    // Long enough that a timer fired just after a click lands while a reply is awaited.
    device_options.latency = 30ms;
    DeviceWindowTest::SetUp();
  }

  std::string Status() const { return form->StatusText().toStdString(); }

  // Types `text` into `edit` and presses Enter, as the user does.
  static void TypeAndEnter(TEdit* edit, const QString& text) {
    edit->SetText(text);
    edit->UserEnter();
  }

  // Runs `action` 5 ms from now, while the command started next waits for its reply, and
  // notes whether it really came during an operation.
  void During(std::function<void()> action) {
    QTimer::singleShot(5ms, form.get(), [this, action = std::move(action)] {
      came_during_operation_ = form->Bus.Busy();
      action();
    });
  }
  bool came_during_operation_ = false;

  // STR1 as the device stores it: twice the value, one hexadecimal digit per byte.
  int DeviceStr1() const {
    const ParameterBlock block = device->Block();
    return (block[2] * 16 + block[3]) / 2;
  }
};

// PROGRAM clicked while an operation that rewrites the editor from the device is in progress.
struct ProgramBehindCase {
  const char* name;
  int entry;  // the ID list's entry before the first command
  std::function<void(TForm1&)> first;
};

class ProgramBehindTest : public HeldCommandTest,
                          public ::testing::WithParamInterface<ProgramBehindCase> {};

TEST_P(ProgramBehindTest, WritesTheValueShownAtTheClickAndShowsItAfterwards) {
  const ProgramBehindCase& c = GetParam();
  form->IdNumber->SetItemIndex(c.entry);
  TypeAndEnter(form->STR1_E, QStringLiteral("11"));  // not programmed yet; the device holds 60
  ASSERT_EQ(DeviceStr1(), 60);
  During([this] { form->PROGRAM_BTN->click(); });
  c.first(*form);

  ASSERT_TRUE(came_during_operation_);
  EXPECT_EQ(DeviceStr1(), 11);
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_EQ(form->STR1->Position(), 11);
  EXPECT_EQ(form->STR1_E->Text().toStdString(), "11");
  // Every other value is the device's, and shown as such.
  ParameterValues device_values = DecodeParameterValues(device->Block());
  EXPECT_EQ(form->EditorValues(), device_values);
  EXPECT_EQ(form->Bus.HeldCount(), 0u);
  ExpectFramesOneAtATime();
}

INSTANTIATE_TEST_SUITE_P(
    First, ProgramBehindTest,
    ::testing::Values(
        ProgramBehindCase{"Read", IndexForId(5), [](TForm1& f) { f.READ_BTN->click(); }},
        ProgramBehindCase{"IdCloseUp", IndexForId(5), [](TForm1& f) { f.IdNumber->UserCloseUp(); }},
        ProgramBehindCase{"IdWrite", IndexForId(5), [](TForm1& f) { f.Button1->click(); }},
        // With no ID chosen a live scroll first reads everything back from the device.
        ProgramBehindCase{"LiveScrollSync", kNoIdIndex,
                          [](TForm1& f) { f.Stretch->UserScroll(scLineDown); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeldCommandTest, ProgramDuringReadKeepsAValueTheUserChangedAfterTheDecode) {
  SelectId(5);
  TypeAndEnter(form->STR1_E, QStringLiteral("11"));
  During([this] { form->PROGRAM_BTN->click(); });
  // Once READ has shown the device's values and before PROGRAM runs, the user sets SPD1.
  QTimer watch;
  bool typed = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!typed && device->Log().size() == 3) {  // READ's two reads done, PROGRAM's ID read
      typed = true;
      TypeAndEnter(form->SPD1_E, QStringLiteral("77"));
    }
  });
  watch.start(1ms);
  form->READ_BTN->click();
  watch.stop();

  ASSERT_TRUE(typed);
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_EQ(DeviceStr1(), 11);
  EXPECT_EQ(form->STR1->Position(), 11);
  EXPECT_EQ(form->SPD1->Position(), 77) << "a change made after the click stays in the editor";
}

TEST_F(HeldCommandTest, EnterDuringAnIdCloseUpSendsTheTypedValue) {
  device->SetLive(60, 90);
  SelectId(5);
  During([this] { TypeAndEnter(form->Stretch_E, QStringLiteral("20")); });
  form->IdNumber->UserCloseUp();

  ASSERT_TRUE(came_during_operation_);
  EXPECT_EQ(Status(), "");  // the live send came last and wrote no word
  EXPECT_EQ(Frames().back(), "C5 01 14");
  EXPECT_EQ(device->Motion().stretch, 20);
  EXPECT_EQ(form->Stretch->Position(), 20);
  EXPECT_EQ(form->Stretch_E->Text().toStdString(), "20");
  ExpectFramesOneAtATime();
}

TEST_F(HeldCommandTest, ARepeatedCommandRunsInThePlaceOfItsLastClick) {
  SelectId(5);
  TypeAndEnter(form->STR1_E, QStringLiteral("11"));
  During([this] {
    form->PROGRAM_BTN->click();
    form->READ_BTN->click();
    TypeAndEnter(form->STR1_E, QStringLiteral("12"));
    form->PROGRAM_BTN->click();
  });
  form->READ_BTN->click();

  ASSERT_TRUE(came_during_operation_);
  const Strings frames = Frames();
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(Strings(frames.begin(), frames.begin() + 5),
            (Strings{"A5 00", "A5 00", "A5 00", "A5 00", "E0 00 00 00"}))
      << "the READ in progress, the held READ (each reads twice), then the last PROGRAM";
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_EQ(DeviceStr1(), 12);
  EXPECT_EQ(form->STR1->Position(), 12);
  EXPECT_EQ(form->STR1_E->Text().toStdString(), "12");
}

TEST_F(HeldCommandTest, AnIdChosenDuringProgramIsTheOneItsCloseUpSyncs) {
  During([this] { form->IdNumber->UserCloseUp(IndexForId(7)); });
  form->PROGRAM_BTN->click();

  ASSERT_TRUE(came_during_operation_);
  // PROGRAM found the device of ID 5; the user then asked for ID 7, which nobody answers.
  EXPECT_EQ(Frames().back(), "A7 01");
  EXPECT_EQ(Status(), "ID NG");
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "7");
}

TEST_F(HeldCommandTest, TheWindowHandlesEventsBetweenHeldCommands) {
  SelectId(5);
  // Ticks that come while the offset step has ended and the port change still waits.
  int ticks_between = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (form->Bus.HeldCount() == 1 && WindowEnabled(form.get()) &&
        form->StatusText() == QStringLiteral("PROGRAM OK")) {
      ++ticks_between;
    }
  });
  ticker.start(0);
  During([this] {
    form->OFFSET_INC->click();
    form->CommPort->UserCloseUp(1);
  });
  form->READ_BTN->click();
  ticker.stop();

  ASSERT_TRUE(came_during_operation_);
  EXPECT_GT(ticks_between, 0);
  EXPECT_EQ(Status(), "COM1 OK");
  EXPECT_EQ(form->Offset(), 171);
}

}  // namespace
}  // namespace tunedeck
