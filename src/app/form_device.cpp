// The device ID, the read-backs, READ, PROGRAM and RESET.
#include <chrono>
#include <thread>

#include "app/form.h"

namespace tunedeck {

namespace {

// The device takes a new ID into its memory before it answers anything else.
constexpr std::chrono::milliseconds kIdWritePause{500};

}  // namespace

bool TForm1::CheckId() {
  if (IdNumber->ItemIndex() == kNoIdIndex) {
    // No ID chosen: detect, whatever FIdWrite says.
    Frame frame = IdReadFrame();
    Reply reply;
    BusTransfer(frame, kIdReadReplyLength, reply);
    const std::optional<std::int32_t> id = ReplyId(reply);
    if (!id) {
      return false;
    }
    IdNumber->SetItemIndex(IndexForId(*id));
    return true;
  }
  if (!FIdWrite) {
    return true;
  }
  Frame frame = IdWriteFrame(IdNumber->ItemIndex());
  Reply reply;
  BusTransfer(frame, kIdWriteReplyLength, reply);
  if (reply.size() != static_cast<std::size_t>(kIdWriteReplyLength)) {
    // Nobody answered: which ID the device holds now is unknown.
    IdNumber->SetItemIndex(kNoIdIndex);
    return false;
  }
  if (!IdWriteConfirmed(reply)) {
    return false;
  }
  // A plain sleep: no message is handled while the device stores its ID.
  std::this_thread::sleep_for(kIdWritePause);
  return true;
}

bool TForm1::ReadStretch() {
  Frame frame = StretchReadFrame(IdNumber->ItemIndex());
  Reply reply;
  BusTransfer(frame, kStretchReadReplyLength, reply);
  const std::optional<std::int32_t> value = ReplyLiveValue(reply);
  if (!value) {
    return false;
  }
  Stretch->SetPosition(*value);  // the bar clamps a value outside 1..127
  Stretch_E->SetText(QString::number(Stretch->Position()));
  return true;
}

bool TForm1::ReadSpeed() {
  Frame frame = SpeedReadFrame(IdNumber->ItemIndex());
  Reply reply;
  BusTransfer(frame, kSpeedReadReplyLength, reply);
  const std::optional<std::int32_t> value = ReplyLiveValue(reply);
  if (!value) {
    return false;
  }
  Speed->SetPosition(*value);
  Speed_E->SetText(QString::number(Speed->Position()));
  return true;
}

bool TForm1::ReadPosition() {
  Frame frame = FreeFrame(IdNumber->ItemIndex());
  Reply reply;
  BusTransfer(frame, kFreeReplyLength, reply);
  const std::optional<std::int32_t> position = ReplyPosition(reply);
  if (!position) {
    return false;
  }
  Move->SetPosition(*position / 10);  // clamped by the bar to 350..1150
  Move_E->SetText(QString::number(Move->Position() * 10));
  return true;
}

bool TForm1::ReadParameters() {
  const std::optional<ParameterBlock> block = ReadBlock(IdNumber->ItemIndex());
  if (!block) {
    return false;
  }
  DecodeParameterBlock(*block);
  return true;
}

bool TForm1::SyncDevice() {
  return CheckId() && ReadStretch() && ReadSpeed() && ReadPosition() && ReadParameters();
}

void TForm1::IdNumberCloseUp(QObject* /*sender*/) {
  Bus.Run("IdNumberCloseUp", [this] {
    FIdWrite = false;
    Free->SetChecked(false);
    SetStatusText(SyncDevice() ? QStringLiteral("ID OK") : QStringLiteral("ID NG"));
  });
}

void TForm1::Button1Click(QObject* /*sender*/) {
  Bus.Run("Button1Click", [this] {
    FIdWrite = true;
    Free->SetChecked(false);
    SetStatusText(SyncDevice() ? QStringLiteral("ID OK") : QStringLiteral("ID NG"));
  });
}

void TForm1::READ_BTNClick(QObject* /*sender*/) {
  Bus.Run("READ_BTNClick", [this] {
    // The control that had the focus runs its exit handling first.
    OrlixPanel->setFocus(Qt::OtherFocusReason);
    Free->SetChecked(false);
    // No detection here: with no ID chosen the frame goes out with the header 0xFF.
    SetStatusText(ReadParameters() ? QStringLiteral("READ OK") : QStringLiteral("READ NG"));
  });
}

void TForm1::PROGRAM_BTNClick(QObject* /*sender*/) {
  Bus.Run("PROGRAM_BTNClick", [this] {
    OrlixPanel->setFocus(Qt::OtherFocusReason);
    Free->SetChecked(false);
    // The device's ID is found afresh each time, so the block goes to the device attached.
    IdNumber->SetItemIndex(kNoIdIndex);
    const auto fail = [this] { SetStatusText(QStringLiteral("PROGRAM NG")); };
    if (!CheckId()) {
      return fail();
    }
    // The block is read from and written to the ID just detected, even if the list is changed
    // while a read-back waits: a block never goes to a device it was not read from.
    const int index = IdNumber->ItemIndex();
    if (!ReadStretch() || !ReadSpeed() || !ReadPosition()) {
      return fail();
    }
    std::optional<ParameterBlock> block = ReadBlock(index);
    if (!block) {
      return fail();  // nothing is written without the device's whole block
    }
    // The editor's values over the device's own block: every other byte, the stored offset
    // among them, goes back as the device sent it.
    EncodeParameterBlock(*block);
    SetStatusText(WriteBlock(index, *block) ? QStringLiteral("PROGRAM OK")
                                            : QStringLiteral("PROGRAM NG"));
  });
}

void TForm1::RESET_BTNClick(QObject* /*sender*/) {
  // Nothing goes to the device, but a PROGRAM in progress encodes the editor: the factory
  // values come in after it, in the order the user clicked.
  Bus.Run("RESET_BTNClick", [this] {
    OrlixPanel->setFocus(Qt::OtherFocusReason);
    LoadDefaults();
    SetStatusText(QStringLiteral("RESET LOAD"));
  });
}

}  // namespace tunedeck
