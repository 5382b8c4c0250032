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

void TForm1::ShowOffsetOutcome(bool ok) {
  ShowOutcome(ProgramWord(ok), ok ? QString() : LineHint());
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
    // Both frames go to the device whose block was read; the step starts from what the device
    // holds, not from what the window last showed. The box shows the value the block carries
    // while it is written.
    const OffsetOutcome out = StepOffset(
        Device(), IdNumber->ItemIndex(), up,
        [this, &snapshot](const PendingBlockWrite& write) {
          snapshot(write);
          SetOffset(BlockOffset(write.to_write));
          return true;
        },
        kStrictBlockReads);
    if (out.rmw.result == RmwResult::kWriteFailed) {
      SetOffset(out.stored);  // the device did not take the step
    }
    ShowOffsetOutcome(out.Ok());
  });
}

bool TForm1::WriteOffset(int value) {
  snapshot_failure_.clear();
  // The typed value always goes into the block (re-encoded even when it equals the stored one).
  const RmwOutcome out = ReadModifyWrite(
      Device(), IdNumber->ItemIndex(),
      [value](ParameterBlock& block) { SetBlockOffset(block, value); }, SnapshotHook(), "offset",
      false, kStrictBlockReads);
  Device().Sleep(kOffsetWritePause);
  ShowOffsetOutcome(out.Ok());
  return out.Ok();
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
