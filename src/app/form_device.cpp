// The device ID, the read-backs, READ, PROGRAM and RESET.
#include <utility>

#include "app/finding_hints.h"
#include "app/form.h"
#include "core/device/id_list.h"
#include "core/device/lone_servo.h"
#include "core/doctor/diagnosis.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// `now`, with every value that still shows what a device operation left (`replaced`) taken
// from `wanted`; values the user has changed since are kept.
ParameterValues KeepUserChanges(const ParameterValues& now, const ParameterValues& replaced,
                                const ParameterValues& wanted) {
  ParameterValues out = now;
  const auto take = [&](auto ParameterValues::*field) {
    if (now.*field == replaced.*field) {
      out.*field = wanted.*field;
    }
  };
  for (auto field : {&ParameterValues::STR1, &ParameterValues::SPD1, &ParameterValues::STR2,
                     &ParameterValues::SPD2, &ParameterValues::STR3, &ParameterValues::SPD3,
                     &ParameterValues::PUNCH, &ParameterValues::DBAND, &ParameterValues::DUMP,
                     &ParameterValues::SAF, &ParameterValues::UPLIM, &ParameterValues::LWLIM}) {
    take(field);
  }
  take(&ParameterValues::REVERSE);
  take(&ParameterValues::PWM);
  return out;
}

// Two block reads that disagree say nothing of which one was right.
QString UnsoundReadHint(const QString& line_hint) {
  return line_hint.isEmpty() ? TranslatedHint(FindingHintJa(FindingCode::kGarbledAnswer))
                             : line_hint;
}

}  // namespace

bool TForm1::CheckId() {
  id_unconfirmed_ = false;
  servos_answering_.clear();
  shared_id_ = false;
  if (IdNumber->ItemIndex() == kNoIdIndex) {
    // No ID chosen: detect, whatever FIdWrite says.
    return DetectServo();
  }
  if (!FIdWrite) {
    return true;
  }
  // The pause after a confirmed write is a plain sleep: no message is handled while the device
  // stores its ID.
  switch (WriteId(Device(), IdNumber->ItemIndex())) {
    case IdWriteResult::kOk:
      return true;
    case IdWriteResult::kNoAnswer:
      // Nobody answered: which ID the device holds now is unknown.
      IdNumber->SetItemIndex(kNoIdIndex);
      return false;
    case IdWriteResult::kNotConfirmed:
      return false;
  }
  return false;
}

bool TForm1::DetectServo() {
  const IdDetection read = ReadIdAnswer(Device());
  switch (read.check) {
    case IdCheck::kOk:
      IdNumber->SetItemIndex(IndexForId(read.id));
      id_unconfirmed_ = true;
      return true;
    case IdCheck::kNoAnswer:
      return false;
    case IdCheck::kGarbled:
    case IdCheck::kTwoDevices:
      break;
  }
  return CensusServo();
}

bool TForm1::CensusServo() {
  const LoneServo lone = FindLoneServo(Device());
  if (lone.Ok()) {
    IdNumber->SetItemIndex(IndexForId(lone.id));
    return true;
  }
  if (lone.check == LoneCheck::kSeveral) {
    servos_answering_ = lone.census.ids;
    shared_id_ = !lone.census.shared.empty();
  }
  // Whichever ID the ID read named is no servo's of its own: none is chosen for the user.
  IdNumber->SetItemIndex(kNoIdIndex);
  return false;
}

bool TForm1::ConfirmedReadBack(bool (TForm1::*read)()) {
  const bool unconfirmed = std::exchange(id_unconfirmed_, false);
  if ((this->*read)()) {
    return true;
  }
  // An answer that came spoilt is the named servo's own: the read-back failed, nothing more.
  if (!unconfirmed ||
      ClassifyExchange(Device().Last(), Device().LastFrame()) != FindingCode::kNoAnswer) {
    return false;
  }
  const int named = IdNumber->ItemIndex();
  if (!CensusServo()) {
    return false;
  }
  // The servo the ID read named is there: only its answer was lost.
  if (IdNumber->ItemIndex() == named) {
    return false;
  }
  return (this->*read)();
}

bool TForm1::ShowServosAnswering(const QString& word, const QString& advice) {
  if (servos_answering_.size() >= 2) {
    // The status names them in the words every program uses, the same in both languages.
    ShowOutcome(QString::fromStdString(ServosAnswerText(servos_answering_)),
                advice.isEmpty() ? tr("IDリストでサーボのIDを選んでください") : advice);
    return true;
  }
  if (shared_id_) {
    ShowOutcome(word, TranslatedHint(FindingHintJa(FindingCode::kSharedId)));
    return true;
  }
  return false;
}

bool TForm1::ReadStretch() {
  const std::optional<std::int32_t> value = tunedeck::ReadStretch(Device(), IdNumber->ItemIndex());
  if (!value) {
    return false;
  }
  Stretch->SetPosition(*value);
  Stretch_E->SetText(QString::number(Stretch->Position()));
  return true;
}

bool TForm1::ReadSpeed() {
  const std::optional<std::int32_t> value = tunedeck::ReadSpeed(Device(), IdNumber->ItemIndex());
  if (!value) {
    return false;
  }
  Speed->SetPosition(*value);
  Speed_E->SetText(QString::number(Speed->Position()));
  return true;
}

bool TForm1::ReadPosition() {
  const std::optional<std::int32_t> position =
      tunedeck::ReadPosition(Device(), IdNumber->ItemIndex());
  if (!position) {
    return false;
  }
  Move->SetPosition(*position / 10);  // clamped by the bar to 350..1150
  Move_E->SetText(QString::number(Move->Position() * 10));
  return true;
}

bool TForm1::ReadParameters() {
  // Noise within the digits reads like a block once: the editor takes only a block that two
  // reads in a row gave alike, and no third read (the user sees NG and asks again).
  const SoundBlockRead sound = ReadSoundBlock(Device(), IdNumber->ItemIndex(), kStrictBlockReads);
  last_block_read_ = sound.result;
  if (!sound.Ok()) {
    return false;
  }
  DecodeParameterBlock(sound.block);
  return true;
}

bool TForm1::SyncDevice() {
  last_block_read_ = BlockReadResult::kNoAnswer;
  return CheckId() && ConfirmedReadBack(&TForm1::ReadStretch) && ReadSpeed() && ReadPosition() &&
         ReadParameters();
}

// The ID commands act on the ID chosen when the user acted, even if an operation that ran
// before them (PROGRAM's detection) moved the list meanwhile. "what number" asks for the
// device to be found, and a device found meanwhile answers that.
void TForm1::KeepChosenId(int chosen) {
  if (chosen != kNoIdIndex) {
    IdNumber->SetItemIndex(chosen);
  }
}

void TForm1::ShowSyncOutcome() {
  if (SyncDevice()) {
    SetStatusText(QStringLiteral("ID OK"));
    return;
  }
  if (ShowServosAnswering(QStringLiteral("ID NG"))) {
    return;
  }
  if (last_block_read_ == BlockReadResult::kUnstable) {
    // The servo answered every step; only its block did not read alike twice.
    ShowOutcome(QStringLiteral("READ NG"), UnsoundReadHint(LineHint()));
  } else {
    ShowOutcome(QStringLiteral("ID NG"), LineHint());
  }
}

void TForm1::IdNumberCloseUp(QObject* /*sender*/) {
  const int chosen = IdNumber->ItemIndex();
  Bus.Run("IdNumberCloseUp", [this, chosen] {
    KeepChosenId(chosen);
    FIdWrite = false;
    Free->SetChecked(false);
    ShowSyncOutcome();
  });
}

void TForm1::Button1Click(QObject* /*sender*/) {
  const int chosen = IdNumber->ItemIndex();
  Bus.Run("Button1Click", [this, chosen] {
    KeepChosenId(chosen);
    FIdWrite = true;
    Free->SetChecked(false);
    ShowSyncOutcome();
  });
}

void TForm1::READ_BTNClick(QObject* /*sender*/) {
  // The control that had the focus runs its exit handling first, at the click: a held READ
  // does not take the focus from where the user has gone since.
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  Bus.Run("READ_BTNClick", [this] {
    Free->SetChecked(false);
    // No detection here: with no ID chosen the frame goes out with the header 0xFF.
    if (ReadParameters()) {
      SetStatusText(QStringLiteral("READ OK"));
    } else if (IdNumber->ItemIndex() == 0) {
      // Nothing can answer a frame for no ID: what to do is choose one, not check the line.
      ShowOutcome(QStringLiteral("READ NG"), tr("IDを選ぶか、IDリストを開いて検出してください"));
    } else if (last_block_read_ == BlockReadResult::kUnstable) {
      ShowOutcome(QStringLiteral("READ NG"), UnsoundReadHint(LineHint()));
    } else {
      ShowOutcome(QStringLiteral("READ NG"), LineHint());
    }
  });
}

void TForm1::PROGRAM_BTNClick(QObject* /*sender*/) {
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  // The values shown at the click are the ones written, whatever runs before this PROGRAM.
  const ParameterValues wanted = EditorValues();
  const unsigned replaced_at_click = replaced_count_;
  Bus.Run("PROGRAM_BTNClick", [this, wanted, replaced_at_click] {
    // An operation that ran in between (a READ, an ID sync, RESET) replaced the editor: once
    // this PROGRAM has run, the editor shows again what the user asked for, except where the
    // user has changed it since.
    struct Restore {
      TForm1& form;
      const ParameterValues& wanted;
      unsigned at_click;
      ~Restore() {
        if (form.replaced_count_ != at_click) {
          form.SetEditorValues(KeepUserChanges(form.EditorValues(), form.replaced_view_, wanted),
                               /*with_offset=*/false);
          form.NoteEditorReplaced();
        }
      }
    } restore{*this, wanted, replaced_at_click};
    Free->SetChecked(false);
    // The device's ID is found afresh each time, so the block goes to the device attached.
    IdNumber->SetItemIndex(kNoIdIndex);
    snapshot_failure_.clear();
    const auto fail = [this](const QString& hint) {
      if (!ShowServosAnswering(QStringLiteral("PROGRAM NG"),
                               tr("サーボを1台だけつないでPROGRAMしてください"))) {
        ShowOutcome(QStringLiteral("PROGRAM NG"), hint);
      }
    };
    if (!CheckId() || !ConfirmedReadBack(&TForm1::ReadStretch)) {
      return fail(LineHint());
    }
    // The block is read from and written to the ID just detected, even if the list is changed
    // while a read-back waits: a block never goes to a device it was not read from.
    const int index = IdNumber->ItemIndex();
    if (!ReadSpeed() || !ReadPosition()) {
      return fail(LineHint());
    }
    // The editor's values over the device's own block: every other byte, the stored offset
    // among them, goes back as the device sent it. Nothing is written without the device's
    // whole block read twice alike (noise on the line reads like a block once); the block it
    // replaces is kept first.
    const RmwOutcome rmw = ReadModifyWrite(Device(), index, EncodeValues(wanted), SnapshotHook(),
                                           "PROGRAM", false, kStrictBlockReads);
    const QString hint = rmw.unstable ? UnsoundReadHint(LineHint()) : LineHint();
    // An answered write proves only that the servo heard it: the block read back shows whether
    // it stored it. A write whose answer was lost stays NG even when the servo took it.
    const BlockWriteEnding end = EndBlockWrite(Device(), index, rmw);
    if (end.end != WriteEnd::kVerified) {
      return fail(BlockWriteHint(end, hint));
    }
    ShowOutcome(QStringLiteral("PROGRAM OK"));
  });
}

QString TForm1::BlockWriteHint(const BlockWriteEnding& end, const QString& before) const {
  switch (end.end) {
    case WriteEnd::kVerifyFailed:
      return tr("サーボは書き込みを保存しませんでした（読み返しが違います）");
    case WriteEnd::kVerifyNoRead:
      return UnsoundReadHint(LineHint());
    default:
      return before;
  }
}

void TForm1::RESET_BTNClick(QObject* /*sender*/) {
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  // Nothing goes to the device, but a READ in progress would overwrite the factory values:
  // they come in after it, in the order the user clicked.
  Bus.Run("RESET_BTNClick", [this] {
    LoadDefaults();
    NoteEditorReplaced();
    SetStatusText(QStringLiteral("RESET LOAD"));
  });
}

}  // namespace tunedeck
