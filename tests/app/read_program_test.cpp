// READ, PROGRAM and RESET against the virtual device: the frames, what reaches the device's
// block and the editor, every misbehaviour of the device, and one operation at a time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Puts `bytes` into the block from `at` on.
void Put(ParameterBlock& block, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    block[at++] = b;
  }
}

std::string WriteFrame5(const ParameterBlock& block) {
  return "C5 00 " + HexBytes(Bytes(block.begin(), block.end()));
}

// The whole of PROGRAM for a device of ID 5: the block is read twice, written only when the two
// reads agree, and read back once the write is answered.
Strings ProgramFrames5(const ParameterBlock& written) {
  return {"E0 00 00 00",        "A5 01", "A5 02", "85 00 00", "A5 00", "A5 00",
          WriteFrame5(written), "A5 00"};
}

class ReadProgramTest : public testing::DeviceWindowTest {
 protected:
  std::string Status() const { return form->StatusText().toStdString(); }

  // Every edit box of the editor with its bar's position, and the offset box with the offset.
  void ExpectEditsShowTheControls() const {
    for (TScrollBar* bar : {form->STR1, form->SPD1, form->STR2, form->SPD2, form->STR3, form->SPD3,
                            form->PUNCH, form->DBAND, form->SAF, form->UPLIM, form->LWLIM}) {
      EXPECT_EQ(form->BoundEdit(bar->Tag())->Text(), QString::number(bar->Position()));
    }
    EXPECT_EQ(form->OFFSET_E->Text(), QString::number(form->Offset()));
  }
};

// --- PROGRAM

// The ID list's entry before PROGRAM does not matter: the device's ID is found afresh.
class ProgramSequenceTest : public ReadProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSequenceTest, DetectsReadsBackAndWritesTheEditorOverTheDevicesBlock) {
  device->SetLive(33, 44);
  device->SetPosition(9000);
  form->IdNumber->SetItemIndex(GetParam());
  form->Free->SetChecked(true);
  form->PROGRAM_BTN->click();

  // The editor holds the factory values, which the device's block holds too: it goes back
  // byte for byte.
  EXPECT_EQ(Frames(), ProgramFrames5(VirtualDevice::DefaultBlock()));
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "5");
  EXPECT_FALSE(form->Free->Checked());
  // The read-backs on the way updated the live controls.
  EXPECT_EQ(form->Stretch_E->Text().toStdString(), "33");
  EXPECT_EQ(form->Speed_E->Text().toStdString(), "44");
  EXPECT_EQ(form->Move_E->Text().toStdString(), "9000");
}

INSTANTIATE_TEST_SUITE_P(StartingEntry, ProgramSequenceTest,
                         ::testing::Values(kNoIdIndex, IndexForId(12)), [](const auto& info) {
                           return info.param == kNoIdIndex ? std::string("WhatNumber")
                                                           : std::string("Twelve");
                         });

TEST_F(ReadProgramTest, ProgramWithNoDeviceStopsAfterTheIdReadOnWhatNumber) {
  device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  SelectId(12);
  form->PROGRAM_BTN->click();
  EXPECT_EQ(Frames(), Strings{"E0 00 00 00"});
  EXPECT_EQ(Status(), "PROGRAM NG");
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex);
}

// PROGRAM stops at its first failing step, and no block write goes out unless the whole block
// came back just before it.
struct ProgramFaultCase {
  const char* name;
  FrameKind row;
  FaultKind kind;
  std::size_t frames_sent;
  bool block_written;  // the device's block changed
  const char* status;
};

class ProgramFaultTest : public ReadProgramTest,
                         public ::testing::WithParamInterface<ProgramFaultCase> {};

TEST_P(ProgramFaultTest, StopsAtTheFirstFailure) {
  const ProgramFaultCase& c = GetParam();
  // The editor differs from the device, so a block write shows in the device's block.
  ParameterValues values;
  values.STR1 = 11;
  form->SetEditorValues(values, false);
  ParameterBlock written = VirtualDevice::DefaultBlock();
  Put(written, 2, {0x01, 0x06});
  device->InjectFault(Fault(c.kind).OnlyFor(c.row));
  form->PROGRAM_BTN->click();

  const Strings all = ProgramFrames5(written);
  EXPECT_EQ(Frames(), Strings(all.begin(), all.begin() + c.frames_sent));
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(device->Block(), c.block_written ? written : VirtualDevice::DefaultBlock());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramFaultTest,
    ::testing::Values(ProgramFaultCase{"IdReadShort", FrameKind::kIdRead, FaultKind::kShort, 1,
                                       false, "PROGRAM NG"},
                      // A spoilt answer is the detected servo's own. (Silence there is asked
                      // after by the census: see detection_test.)
                      ProgramFaultCase{"StretchShort", FrameKind::kStretchRead, FaultKind::kShort,
                                       2, false, "PROGRAM NG"},
                      ProgramFaultCase{"SpeedLate", FrameKind::kSpeedRead, FaultKind::kLate, 3,
                                       false, "PROGRAM NG"},
                      ProgramFaultCase{"PositionShort", FrameKind::kFree, FaultKind::kShort, 4,
                                       false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadSilent", FrameKind::kBlockRead, FaultKind::kSilent,
                                       5, false, "PROGRAM NG"},
                      // A read that is not whole and clean never agrees with the next: two
                      // reads and no write.
                      ProgramFaultCase{"BlockReadShort", FrameKind::kBlockRead, FaultKind::kShort,
                                       6, false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadLate", FrameKind::kBlockRead, FaultKind::kLate, 5,
                                       false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadHangup", FrameKind::kBlockRead, FaultKind::kHangup,
                                       5, false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadLong", FrameKind::kBlockRead, FaultKind::kLong, 6,
                                       false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadGarbage", FrameKind::kBlockRead,
                                       FaultKind::kGarbage, 6, false, "PROGRAM NG"},
                      ProgramFaultCase{"BlockReadDigits", FrameKind::kBlockRead, FaultKind::kDigits,
                                       6, false, "PROGRAM NG"},
                      // The write itself: the device stores the block but its answer comes short.
                      // The read-back shows what the device holds; a write whose answer was lost
                      // stays NG.
                      ProgramFaultCase{"BlockWriteShort", FrameKind::kBlockWrite, FaultKind::kShort,
                                       8, true, "PROGRAM NG"},
                      ProgramFaultCase{"BlockWriteSilent", FrameKind::kBlockWrite,
                                       FaultKind::kSilent, 8, false, "PROGRAM NG"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadProgramTest, ResetThenProgramStoresTheFactoryValuesAndKeepsEverythingElse) {
  // A device away from the factory values in every field, with every flag bit set and an
  // offset of its own.
  ParameterBlock held = VirtualDevice::DefaultBlock();
  Put(held, 2, {0x02, 0x02, 0x01, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x01, 0x06,
                0x04, 0x0F, 0x0F, 0x02, 0x03, 0x02, 0x08, 0x01, 0x03, 0x08, 0x08});
  Put(held, 26, {0x04, 0x04, 0x03, 0x03, 0x06, 0x06, 0x05, 0x05});
  Put(held, 54, {0x0C, 0x08});
  device->SetBlock(held);
  SelectId(5);
  form->READ_BTN->click();
  ASSERT_EQ(Status(), "READ OK");
  ASSERT_EQ(form->Offset(), 200);
  device->ClearLog();

  form->Free->SetChecked(true);
  form->RESET_BTN->click();
  EXPECT_EQ(Status(), "RESET LOAD");
  EXPECT_TRUE(Frames().empty());
  EXPECT_TRUE(form->Free->Checked()) << "RESET leaves free mode alone";
  EXPECT_EQ(form->EditorValues(), (ParameterValues{.offset = 200}));
  EXPECT_EQ(form->OFFSET_E->Text().toStdString(), "200");
  ExpectEditsShowTheControls();

  form->PROGRAM_BTN->click();
  ASSERT_EQ(Status(), "PROGRAM OK");
  ParameterBlock expected = held;
  Put(expected, 2, {0x07, 0x08, 0x07, 0x0F, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x0F, 0x0A});
  Put(expected, 14, {0x0F, 0x06});  // of the flags only reverse and PWM disable go
  Put(expected, 16, {0x02, 0x0C, 0x0E, 0x0C, 0x00, 0x0D, 0x0A, 0x0C});
  Put(expected, 26, {0x03, 0x0C, 0x07, 0x0F, 0x01, 0x0E, 0x07, 0x0F});
  EXPECT_EQ(device->Block(), expected);
  const Strings frames = Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2], WriteFrame5(expected));
  EXPECT_EQ(frames.back(), "A5 00") << "the read-back";
}

TEST_F(ReadProgramTest, ReadThenProgramChangesOnlyWhatDecodingChanged) {
  ParameterBlock held = VirtualDevice::DefaultBlock();
  Put(held, 2, {0x03, 0x0B});               // STR1 stored odd: 59
  Put(held, 4, {0x01, 0x12});               // SPD1 with a byte above 15: 34
  Put(held, 6, {0x00, 0x0F});               // PUNCH 15, above its range
  Put(held, 10, {0x00, 0x05});              // damping neither 1 nor 2
  Put(held, 14, {0x0F, 0x0F});              // every flag bit
  Put(held, 20, {0x00, 0x00, 0x00, 0x00});  // LWLIM 0, below its range
  Put(held, 30, {0x00, 0x02});              // STR3 stored even: 2, unchanged
  Put(held, 54, {0x0F, 0x0A});              // offset 250, outside the steps' range
  device->SetBlock(held);
  SelectId(5);
  form->READ_BTN->click();
  ASSERT_EQ(Status(), "READ OK");
  form->PROGRAM_BTN->click();
  ASSERT_EQ(Status(), "PROGRAM OK");

  ParameterBlock expected = held;
  Put(expected, 2, {0x03, 0x0A});               // loses its low bit
  Put(expected, 4, {0x02, 0x02});               // split again into digits
  Put(expected, 6, {0x00, 0x0A});               // clamped to 10
  Put(expected, 10, {0x00, 0x02});              // becomes 2
  Put(expected, 20, {0x00, 0x0D, 0x0A, 0x0C});  // clamped to 3500
  EXPECT_EQ(device->Block(), expected);
}

// --- READ

TEST_F(ReadProgramTest, ReadWithWhatNumberSendsFf00AndDetectsNothing) {
  form->READ_BTN->click();
  ASSERT_TRUE(device->WaitForLog(1, 2s));
  EXPECT_EQ(Frames(), Strings{"FF 00"});
  EXPECT_EQ(Status(), "READ NG");
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex);
  // The hint says what is missing: an ID, not the line.
  EXPECT_EQ(form->StatusHint().toStdString(), "IDを選ぶか、IDリストを開いて検出してください");
}

// The decode clamps every value into its bar; the offset is shown as the device holds it.
struct DecodeCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> bytes;
  ParameterValues shown;
};

class ReadDecodeTest : public ReadProgramTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ReadDecodeTest, ShowsTheBlockClampedAndTheOffsetAsStored) {
  ParameterBlock held = VirtualDevice::DefaultBlock();
  for (const auto& [at, bytes] : GetParam().bytes) {
    std::copy(bytes.begin(), bytes.end(), held.begin() + static_cast<std::ptrdiff_t>(at));
  }
  device->SetBlock(held);
  SelectId(5);
  form->Free->SetChecked(true);
  form->READ_BTN->click();
  EXPECT_EQ(Frames(), (Strings{"A5 00", "A5 00"}));
  EXPECT_EQ(Status(), "READ OK");
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_EQ(form->EditorValues(), GetParam().shown);
  ExpectEditsShowTheControls();
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadDecodeTest,
    ::testing::Values(
        DecodeCase{"High",
                   {{2, {0x0F, 0x0F, 0x01, 0x12, 0x00, 0x0B, 0x0F, 0x0F, 0x00, 0x01, 0x10,
                         0x00, 0x0F, 0x09, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}},
                    {26, {0x12, 0x03, 0x0F, 0x0F, 0x0A, 0x0B, 0x03, 0x00}},
                    {54, {0x0F, 0x0A}}},
                   {.STR1 = 127,
                    .SPD1 = 34,
                    .STR2 = 127,
                    .SPD2 = 127,
                    .STR3 = 85,
                    .SPD3 = 48,
                    .PUNCH = 10,
                    .DBAND = 5,
                    .DUMP = 1,
                    .SAF = 255,
                    .REVERSE = true,
                    .PWM = true,
                    .UPLIM = 11500,
                    .LWLIM = 6000,
                    .offset = 250}},
        DecodeCase{"Low",
                   {{2, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x05, 0x0F, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                    {26, {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01}},
                    {54, {0x00, 0x05}}},
                   {.STR1 = 1,
                    .SPD1 = 1,
                    .STR2 = 1,
                    .SPD2 = 1,
                    .STR3 = 1,
                    .SPD3 = 1,
                    .PUNCH = 1,
                    .DBAND = 1,
                    .DUMP = 2,
                    .SAF = 10,
                    .REVERSE = false,
                    .PWM = false,
                    .UPLIM = 8000,
                    .LWLIM = 3500,
                    .offset = 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every misbehaviour of the device on READ: a defined result. A read that gets no answer is not
// asked again; an answer that came spoilt meets a second read that cannot agree with it.
struct ReadFaultCase {
  const char* name;
  FaultKind kind;
  std::size_t reads;
  const char* status;
  const char* next_status;  // a second READ once the line is quiet
};

class ReadFaultTest : public ReadProgramTest,
                      public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaultTest, GivesADefinedResult) {
  const ReadFaultCase& c = GetParam();
  ParameterBlock held = VirtualDevice::DefaultBlock();
  Put(held, 2, {0x05, 0x00});  // STR1 40
  device->SetBlock(held);
  SelectId(5);
  const ParameterValues before = form->EditorValues();
  device->InjectFault(Fault(c.kind).OnlyFor(FrameKind::kBlockRead));
  form->READ_BTN->click();

  EXPECT_EQ(Frames(), Strings(c.reads, "A5 00"));
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(form->EditorValues(), before) << "a failed READ leaves the editor";
  ExpectEditsShowTheControls();

  // Whatever the device left on the line is purged before the next frame goes out.
  PumpFor(300ms);
  form->READ_BTN->click();
  EXPECT_EQ(Status(), c.next_status);
  if (std::string(c.next_status) == "READ OK") {
    EXPECT_EQ(form->STR1->Position(), 40);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    ::testing::Values(ReadFaultCase{"Silent", FaultKind::kSilent, 1, "READ NG", "READ OK"},
                      ReadFaultCase{"Short", FaultKind::kShort, 2, "READ NG", "READ OK"},
                      ReadFaultCase{"Long", FaultKind::kLong, 2, "READ NG", "READ OK"},
                      ReadFaultCase{"Garbage", FaultKind::kGarbage, 2, "READ NG", "READ OK"},
                      ReadFaultCase{"Late", FaultKind::kLate, 1, "READ NG", "READ OK"},
                      ReadFaultCase{"Hangup", FaultKind::kHangup, 1, "READ NG", "READ NG"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Focus

// READ, PROGRAM and RESET take the focus to the parameter panel before anything else, so the
// control that had it runs its exit handling first.
class FocusTest : public ReadProgramTest,
                  public ::testing::WithParamInterface<TSpeedButton * TForm1::*> {};

TEST_P(FocusTest, TheFocusMovesToThePanelFirst) {
  TSpeedButton* button = form.get()->*GetParam();
  form->show();
  form->activateWindow();
  for (int i = 0; i < 50 && QApplication::activeWindow() != form.get(); ++i) {
    QApplication::processEvents();
  }
  ASSERT_EQ(QApplication::activeWindow(), form.get());
  SelectId(5);
  Strings events;
  // In place of the polling's own handler, which the tick below would start.
  form->Free->OnClick = [&](TCheckBox* free) {
    events.push_back(free->Checked() ? "free ticked" : "free unticked");
  };
  form->Free->SetChecked(true);
  events.clear();
  form->STR1_E->OnExit = [&](TEdit*) {
    events.push_back(device->Log().empty() ? "exit" : "exit after traffic");
  };
  form->STR1_E->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(form->STR1_E->hasFocus());

  button->click();
  EXPECT_TRUE(form->OrlixPanel->hasFocus());
  if (button == form->RESET_BTN) {
    EXPECT_EQ(events, Strings{"exit"});
    EXPECT_TRUE(Frames().empty());
  } else {
    EXPECT_EQ(events, (Strings{"exit", "free unticked"}));
    EXPECT_FALSE(Frames().empty());
  }
}

TEST_F(ReadProgramTest, ProgramWritesANumberTypedWithoutEnter) {
  form->show();
  form->activateWindow();
  for (int i = 0; i < 50 && QApplication::activeWindow() != form.get(); ++i) {
    QApplication::processEvents();
  }
  ASSERT_EQ(QApplication::activeWindow(), form.get());
  form->STR2_E->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(form->STR2_E->hasFocus());
  form->STR2_E->SetText(QStringLiteral("50"));

  form->PROGRAM_BTN->click();
  ASSERT_EQ(Status(), "PROGRAM OK");
  const ParameterBlock held = device->Block();
  EXPECT_EQ(held[block::kStr2] * 16 + held[block::kStr2 + 1], 100) << "STR2 50 is stored doubled";
  EXPECT_EQ(form->STR2->Position(), 50);
  EXPECT_EQ(form->STR2_E->Text().toStdString(), "50");
}

INSTANTIATE_TEST_SUITE_P(Buttons, FocusTest,
                         ::testing::Values(&TForm1::READ_BTN, &TForm1::PROGRAM_BTN,
                                           &TForm1::RESET_BTN));

// --- One operation at a time

class SlowDeviceTest : public ReadProgramTest {
 protected:
  void SetUp() override {
    // Long enough that a timer fired just after a click lands while a reply is awaited.
    device_options.latency = 30ms;
    ReadProgramTest::SetUp();
    SelectId(5);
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
};

TEST_F(SlowDeviceTest, ReadClickedAgainDuringReadRunsOnceMoreAfterIt) {
  During([this] {
    form->READ_BTN->click();
    form->READ_BTN->click();
  });
  form->READ_BTN->click();
  EXPECT_TRUE(came_during_operation_);
  EXPECT_EQ(Frames(), Strings(4, "A5 00")) << "two READs, each reading twice";
  EXPECT_EQ(Status(), "READ OK");
  EXPECT_EQ(form->Bus.HeldCount(), 0u);
  ExpectFramesOneAtATime();
}

TEST_F(SlowDeviceTest, CommandsDuringProgramRunAfterItInTheirOrder) {
  During([this] {
    form->RESET_BTN->click();
    form->READ_BTN->click();
    form->IdNumber->UserCloseUp();
  });
  ParameterValues values;
  values.STR1 = 11;
  form->SetEditorValues(values, false);
  form->PROGRAM_BTN->click();
  EXPECT_TRUE(came_during_operation_);

  ParameterBlock written = VirtualDevice::DefaultBlock();
  Put(written, 2, {0x01, 0x06});
  Strings expected = ProgramFrames5(written);
  expected.push_back("A5 00");  // READ, twice
  expected.push_back("A5 00");
  for (const char* f : {"A5 01", "A5 02", "85 00 00", "A5 00", "A5 00"}) {
    expected.push_back(f);  // the close-up's read-backs
  }
  EXPECT_EQ(Frames(), expected);
  EXPECT_EQ(Status(), "ID OK");
  // The editor PROGRAM encoded was the one shown when it was clicked; RESET came after it.
  EXPECT_EQ(device->Block(), written);
  ExpectFramesOneAtATime();
}

TEST_F(SlowDeviceTest, ProgramWritesTheBlockToTheDeviceItReadItFrom) {
  // The user picks another entry with the keyboard while the block read waits.
  QTimer watch;
  bool changed = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!changed && device->Log().size() == 5) {
      changed = form->Bus.Busy();
      SelectId(7);
    }
  });
  watch.start(1ms);
  form->PROGRAM_BTN->click();
  watch.stop();
  ASSERT_TRUE(changed);
  EXPECT_EQ(Frames(), ProgramFrames5(VirtualDevice::DefaultBlock()));
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "7");
}

TEST_F(SlowDeviceTest, APortChangeDuringReadIsMadeAfterIt) {
  ParameterBlock held = VirtualDevice::DefaultBlock();
  Put(held, 2, {0x05, 0x00});  // STR1 40
  device->SetBlock(held);
  During([this] { form->CommPort->UserCloseUp(0); });
  form->READ_BTN->click();
  EXPECT_TRUE(came_during_operation_);
  EXPECT_EQ(form->STR1->Position(), 40) << "the reply came in whole";
  EXPECT_EQ(Status(), "COM OFF");
  EXPECT_FALSE(form->CommX1.IsOpen());

  form->CommPort->UserCloseUp(1);
  EXPECT_EQ(Status(), "COM1 OK");
  form->READ_BTN->click();
  EXPECT_EQ(Status(), "READ OK");
}

TEST_F(SlowDeviceTest, ClosingDuringProgramCompletesAfterIt) {
  form->show();
  form->FStartMsg = true;  // the settings file says 0: a written file says 1
  std::optional<bool> closed_at_once;
  During([this, &closed_at_once] { closed_at_once = form->close(); });
  form->PROGRAM_BTN->click();

  ASSERT_TRUE(came_during_operation_);
  EXPECT_EQ(closed_at_once, false) << "the close waits for the operation";
  EXPECT_EQ(Frames(), ProgramFrames5(VirtualDevice::DefaultBlock()));
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->CommX1.IsOpen());
  QFile ini(SettingsFilePath());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("StartMsg=1"));
  ExpectFramesOneAtATime();
}

}  // namespace
}  // namespace tunedeck
