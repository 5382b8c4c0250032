// The offset row: step buttons, typed offsets, and the device write behind them.
#include <QString>

#include "app/form.h"
#include "core/ini/ini_file.h"
#include "core/protocol/parameter_block.h"
#include "ui/message_pump.h"

namespace tunedeck {

namespace {

QString ProgramWord(bool ok) {
  return ok ? QStringLiteral("PROGRAM OK") : QStringLiteral("PROGRAM NG");
}

}  // namespace

void TForm1::ShowOffsetOutcome(bool ok, const QString& hint) {
  ShowOutcome(ProgramWord(ok), ok ? QString() : hint);
}

void TForm1::OFFSET_BTNClick(QObject* sender) {
  const bool up = sender == OFFSET_INC;
  Bus.Run(up ? "OFFSET_INC" : "OFFSET_DEC", [this, up] {
    SetWindowEnabled(this, false);
    struct Enable {
      TForm1* form;
      ~Enable() { SetWindowEnabled(form, true); }
    } enable{this};
    snapshot_failure_.clear();
    const BlockWriteHook snapshot = SnapshotHook();
    // Every frame goes to the device whose block was read; the step starts from what the device
    // holds, not from what the window last showed. The box shows the value the block carries
    // while it is written.
    const int index = IdNumber->ItemIndex();
    const OffsetOutcome out = StepOffset(
        Device(), index, up,
        [this, &snapshot](const PendingBlockWrite& write) {
          snapshot(write);
          SetOffset(BlockOffset(write.to_write));
          return true;
        },
        kStrictBlockReads);
    const QString hint = LineHint();
    // After the device's pause, the block read back tells whether it stored the step.
    const BlockWriteEnding end = EndBlockWrite(Device(), index, out.rmw);
    if (end.back) {
      SetOffset(BlockOffset(*end.back));  // the offset the device holds, stepped or not
    } else if (out.rmw.result == RmwResult::kWriteFailed) {
      SetOffset(out.stored);
    }
    ShowOffsetOutcome(end.end == WriteEnd::kVerified, BlockWriteHint(end, hint));
  });
}

bool TForm1::WriteOffset(int value) {
  snapshot_failure_.clear();
  // The typed value always goes into the block (re-encoded even when it equals the stored one).
  const int index = IdNumber->ItemIndex();
  const RmwOutcome out = ReadModifyWrite(
      Device(), index, [value](ParameterBlock& block) { SetBlockOffset(block, value); },
      SnapshotHook(), "offset", false, kStrictBlockReads);
  Device().Sleep(kOffsetWritePause);
  const QString hint = LineHint();
  const BlockWriteEnding end = EndBlockWrite(Device(), index, out);
  const bool ok = end.end == WriteEnd::kVerified;
  ShowOffsetOutcome(ok, BlockWriteHint(end, hint));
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
