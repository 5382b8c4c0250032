// What the window takes from a servo's block and what it calls stored: the editor takes a block
// only from two reads in a row that agree (noise within the digits reads like a block once), and
// PROGRAM and the offset row read back what they wrote.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

using Strings = std::vector<std::string>;

// A block away from the factory values in every field the editor shows, offset 200.
ParameterBlock HeldBlock() {
  ParameterValues values;
  values.STR1 = 40;
  values.SPD1 = 50;
  values.PUNCH = 7;
  values.SAF = 120;
  values.REVERSE = true;
  values.UPLIM = 10000;
  values.LWLIM = 5000;
  ParameterBlock block = VirtualDevice::DefaultBlock();
  EncodeParameterValues(values, block);
  SetBlockOffset(block, 200);
  return block;
}

std::size_t Count(const std::vector<FrameLogEntry>& log, FrameKind kind) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(),
                    [kind](const FrameLogEntry& e) { return ClassifyFrame(e.bytes) == kind; }));
}

class SoundBlockTest : public testing::DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    device->SetBlock(HeldBlock());
  }
  std::string Status() const { return form->StatusText().toStdString(); }
};

// --- Reads into the editor

enum class Reader : std::uint8_t { kRead, kIdChosen, kIdDetected };

struct NoisyReadCase {
  const char* name;
  Reader reader;
  const char* fault;  // on the block reads
};

class NoisyBlockReadTest : public SoundBlockTest,
                           public ::testing::WithParamInterface<NoisyReadCase> {
 protected:
  // READ, or choosing the ID (a sync that ends with the block read).
  void Run(Reader reader) {
    switch (reader) {
      case Reader::kRead:
        SelectId(5);
        form->READ_BTN->click();
        break;
      case Reader::kIdChosen:
        form->IdNumber->UserCloseUp(IndexForId(5));
        break;
      case Reader::kIdDetected:
        form->IdNumber->UserCloseUp(kNoIdIndex);
        break;
    }
  }
};

TEST_P(NoisyBlockReadTest, TheEditorTakesTheTrueBlockOrNothing) {
  const NoisyReadCase& c = GetParam();
  const ParameterValues shown = form->EditorValues();
  device->InjectFault(ParseFault(c.fault)->OnlyFor(FrameKind::kBlockRead));
  Run(c.reader);

  EXPECT_EQ(Status(), "READ NG");
  EXPECT_EQ(form->EditorValues(), shown) << "no control of the editor changes";
  EXPECT_EQ(form->OFFSET_E->Text().toStdString(), "170");
  EXPECT_FALSE(form->StatusHint().isEmpty());
  EXPECT_EQ(Count(device->Log(), FrameKind::kBlockRead), 2u) << "two reads and no third";
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "5");

  // The line quiet again: the true block.
  device->ClearFaults();
  Run(c.reader);
  EXPECT_EQ(Status(), c.reader == Reader::kRead ? "READ OK" : "ID OK");
  ParameterValues held = DecodeParameterValues(HeldBlock());
  EXPECT_EQ(form->EditorValues(), held);
  EXPECT_EQ(form->OFFSET_E->Text().toStdString(), "200");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoisyBlockReadTest,
    ::testing::Values(NoisyReadCase{"ReadDigits", Reader::kRead, "digits:1"},
                      NoisyReadCase{"ReadGarbage", Reader::kRead, "garbage:1"},
                      NoisyReadCase{"ReadNoisyEveryTime", Reader::kRead, "digits"},
                      NoisyReadCase{"IdChosenDigits", Reader::kIdChosen, "digits:1"},
                      NoisyReadCase{"IdChosenGarbage", Reader::kIdChosen, "garbage:1"},
                      NoisyReadCase{"IdChosenLong", Reader::kIdChosen, "long:1"},
                      NoisyReadCase{"IdChosenNoisyEveryTime", Reader::kIdChosen, "digits"},
                      NoisyReadCase{"IdDetectedDigits", Reader::kIdDetected, "digits:1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundBlockTest, ProgramAfterAGarbledIdChoiceWritesWhatTheEditorShowed) {
  const ParameterValues shown = form->EditorValues();
  device->InjectFault(*ParseFault("digits:1"));
  form->IdNumber->UserCloseUp(IndexForId(5));
  ASSERT_EQ(Status(), "READ NG");

  form->PROGRAM_BTN->click();
  ASSERT_EQ(Status(), "PROGRAM OK");
  ParameterBlock expected = HeldBlock();
  EncodeParameterValues(shown, expected);
  EXPECT_EQ(device->Block(), expected);
}

// --- Writes the servo does not store

enum class Writer : std::uint8_t { kProgram, kOffsetUp, kOffsetDown, kOffsetTyped };

struct UnstoredCase {
  const char* name;
  Writer writer;
  int shown_after;  // the offset box after the write was not stored
};

class UnstoredWriteTest : public SoundBlockTest,
                          public ::testing::WithParamInterface<UnstoredCase> {
 protected:
  void Write(Writer writer) {
    switch (writer) {
      case Writer::kProgram:
        form->PROGRAM_BTN->click();
        break;
      case Writer::kOffsetUp:
        form->OFFSET_INC->click();
        break;
      case Writer::kOffsetDown:
        form->OFFSET_DEC->click();
        break;
      case Writer::kOffsetTyped:
        form->OFFSET_E->SetText(QStringLiteral("180"));
        form->OFFSET_E->UserEnter();
        break;
    }
  }
};

TEST_P(UnstoredWriteTest, SaysProgramNgAndNeverShowsWhatTheServoDidNotTake) {
  const UnstoredCase& c = GetParam();
  SelectId(5);
  ParameterValues values = form->EditorValues();
  values.STR1 = 11;  // PROGRAM then has something to change
  form->SetEditorValues(values, /*with_offset=*/false);
  form->SetOffset(150);
  device->InjectFault(*ParseFault("nostore:1"));

  Write(c.writer);

  EXPECT_EQ(Status(), "PROGRAM NG");
  EXPECT_EQ(form->StatusHint().toStdString(),
            "サーボは書き込みを保存しませんでした（読み返しが違います）");
  EXPECT_EQ(device->Block(), HeldBlock());
  EXPECT_EQ(form->Offset(), c.shown_after);
  EXPECT_EQ(form->OFFSET_E->Text().toStdString(), std::to_string(c.shown_after));
  // After the write, the block read back until two reads agree on what the servo holds.
  const std::vector<FrameLogEntry> log = device->Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(ClassifyFrame(log[log.size() - 3].bytes), FrameKind::kBlockRead);
  EXPECT_EQ(Count(log, FrameKind::kBlockWrite), 1u);
  EXPECT_EQ(ClassifyFrame(log.back().bytes), FrameKind::kBlockRead);

  // Stored: OK.
  device->ClearLog();
  Write(c.writer);
  EXPECT_EQ(Status(), "PROGRAM OK");
  EXPECT_NE(device->Block(), HeldBlock());
  EXPECT_EQ(Count(device->Log(), FrameKind::kBlockRead), 3u) << "two reads, one read-back";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, UnstoredWriteTest,
    ::testing::Values(UnstoredCase{"Program", Writer::kProgram, 150},
                      // A step shows the offset the servo holds, as read back.
                      UnstoredCase{"OffsetUp", Writer::kOffsetUp, 200},
                      UnstoredCase{"OffsetDown", Writer::kOffsetDown, 200},
                      // A typed offset that was not taken gives way to the one shown before.
                      UnstoredCase{"OffsetTyped", Writer::kOffsetTyped, 150}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
