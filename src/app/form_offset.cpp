// The offset row: step buttons, typed offsets, and the device write behind them.
#include <QString>
#include <chrono>
#include <optional>
#include <thread>

#include "app/form.h"
#include "core/ini/ini_file.h"
#include "core/protocol/parameter_block.h"
#include "ui/message_pump.h"

namespace tunedeck {

namespace {

constexpr auto kOffsetPause = std::chrono::milliseconds(200);

const char* ProgramWord(bool ok) {
  return ok ? "PROGRAM OK" : "PROGRAM NG";
}

// One button step: never out of the range, toward it by one from outside, never away from it.
int SteppedOffset(int offset, bool up) {
  if (up) {
    return offset < ranges::kOffset.max ? offset + 1 : offset;
  }
  return offset > ranges::kOffset.min ? offset - 1 : offset;
}

}  // namespace

void TForm1::OFFSET_BTNClick(QObject* sender) {
  const bool up = sender == OFFSET_INC;
  Bus.Run(up ? "OFFSET_INC" : "OFFSET_DEC", [this, up] {
    SetWindowEnabled(this, false);
    struct Enable {
      TForm1* form;
      ~Enable() { SetWindowEnabled(form, true); }
    } enable{this};
    // Both frames go to the device whose block was read.
    const int index = IdNumber->ItemIndex();
    bool ok = false;
    if (std::optional<ParameterBlock> block = ReadBlock(index)) {
      // The step starts from what the device holds, not from what the window last showed.
      const int stored = BlockOffset(*block);
      const int stepped = SteppedOffset(stored, up);
      if (stepped != stored) {
        SetBlockOffset(*block, stepped);
      }
      // What the block now carries; a step that leaves the value writes the bytes back as read.
      SetOffset(BlockOffset(*block));
      ok = WriteBlock(index, *block);
      if (!ok) {
        SetOffset(stored);  // the device did not take the step
      }
    }
    std::this_thread::sleep_for(kOffsetPause);
    SetStatusText(QString::fromUtf8(ProgramWord(ok)));
  });
}

bool TForm1::WriteOffset(int value) {
  const int index = IdNumber->ItemIndex();
  bool ok = false;
  if (std::optional<ParameterBlock> block = ReadBlock(index)) {
    SetBlockOffset(*block, value);
    ok = WriteBlock(index, *block);
  }
  std::this_thread::sleep_for(kOffsetPause);
  SetStatusText(QString::fromUtf8(ProgramWord(ok)));
  return ok;
}

void TForm1::OFFSET_EKeyPress(QObject* /*sender*/, char& key) {
  if (key != '\r') {
    return;
  }
  // Taken at the Enter: a write held behind another operation stores what the user typed.
  const int value = ranges::kOffset.Clamp(ParseNumber(OFFSET_E->Text().toStdString(), Offset()));
  Bus.Run("OFFSET_EKeyPress", [this, value] {
    if (WriteOffset(value)) {
      OFFSET_E->SetTag(value);
    }
    OFFSET_E->SetText(QString::number(Offset()));
  });
}

void TForm1::OFFSET_EExit(QObject* /*sender*/) {
  // A value typed without Enter is thrown away.
  OFFSET_E->SetText(QString::number(Offset()));
}

}  // namespace tunedeck
