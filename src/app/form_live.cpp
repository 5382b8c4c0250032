// Live control: MOVE, stretch, speed and free mode.
#include <QString>

#include "app/form.h"
#include "core/ini/ini_file.h"
#include "ui/message_pump.h"

namespace tunedeck {

namespace {

// The steps the three live scroll bars share; `send` puts the bar's new value on the bus.
void LiveScroll(TForm1& form, TScrollBar* bar, TScrollCode code, int& pos, void (TForm1::*send)()) {
  // Another operation (a poll, a READ, another bar's sync) already waits on the bus: this
  // action is dropped like one that meets FScrollBusy, and the bar keeps the value in force.
  const bool bus_taken = form.Bus.Busy();
  BusGuard::Scope scope(form.Bus);
  form.Free->SetChecked(false);
  if (bus_taken) {
    pos = bar->Position();
    ProcessMessages();
    return;
  }
  if (form.IdNumber->ItemIndex() == kNoIdIndex && !form.SyncDevice()) {
    // The bar moves, but nothing is sent and the box keeps its text.
    form.ShowServosAnswering(QStringLiteral("ID NG"));
    return;
  }
  if (code == scEndScroll) {
    return;
  }
  if (form.FScrollBusy) {
    pos = bar->Position();
    ProcessMessages();
    return;
  }
  form.FScrollBusy = true;
  struct Clear {
    bool& busy;
    ~Clear() { busy = false; }  // also when the send throws, or every later scroll is dropped
  } clear{form.FScrollBusy};
  // Scroll notifications queued behind this one are handled (and dropped) here.
  ProcessMessages();
  bar->SetPosition(pos);
  (form.*send)();
}

}  // namespace

void TForm1::MoveScrollScroll(QObject* /*sender*/, TScrollCode scroll_code, int& scroll_pos) {
  LiveScroll(*this, Move, scroll_code, scroll_pos, &TForm1::SendPosition);
}

void TForm1::StretchScroll(QObject* /*sender*/, TScrollCode scroll_code, int& scroll_pos) {
  LiveScroll(*this, Stretch, scroll_code, scroll_pos, &TForm1::WriteStretch);
}

void TForm1::SpeedScroll(QObject* /*sender*/, TScrollCode scroll_code, int& scroll_pos) {
  LiveScroll(*this, Speed, scroll_code, scroll_pos, &TForm1::WriteSpeed);
}

// Each send writes its box first, so the box shows what went out even when nothing answers.
void TForm1::SendPosition() {
  const int target = Move->Position() * 10;
  Move_E->SetText(QString::number(target));
  tunedeck::SendPosition(Device(), IdNumber->ItemIndex(), target);
}

void TForm1::WriteStretch() {
  Stretch_E->SetText(QString::number(Stretch->Position()));
  tunedeck::WriteStretch(Device(), IdNumber->ItemIndex(), Stretch->Position());
}

void TForm1::WriteSpeed() {
  Speed_E->SetText(QString::number(Speed->Position()));
  tunedeck::WriteSpeed(Device(), IdNumber->ItemIndex(), Speed->Position());
}

// The Enter handlers run through Bus. The typed text is taken at the Enter: a send held behind
// another operation goes out with the value the user confirmed, even if a read-back has
// rewritten the box meanwhile. Other keys reach the box at once.
void TForm1::Move_EKeyDown(QObject* /*sender*/, int& key, Qt::KeyboardModifiers /*shift*/) {
  if (key != vk::kReturn) {
    return;
  }
  const int value = ParseNumber(Move_E->Text().toStdString(), Move->Position() * 10);
  Bus.Run("Move_EKeyDown", [this, value] {
    Free->SetChecked(false);
    Move->SetPosition(value / 10);
    SendPosition();
  });
}

void TForm1::Stretch_EKeyDown(QObject* /*sender*/, int& key, Qt::KeyboardModifiers /*shift*/) {
  if (key != vk::kReturn) {
    return;
  }
  const int value =
      ranges::kStretch.Clamp(ParseNumber(Stretch_E->Text().toStdString(), Stretch->Position()));
  Bus.Run("Stretch_EKeyDown", [this, value] {
    Stretch->SetPosition(value);
    WriteStretch();
  });
}

void TForm1::Speed_EKeyDown(QObject* /*sender*/, int& key, Qt::KeyboardModifiers /*shift*/) {
  if (key != vk::kReturn) {
    return;
  }
  const int value =
      ranges::kStretch.Clamp(ParseNumber(Speed_E->Text().toStdString(), Speed->Position()));
  Bus.Run("Speed_EKeyDown", [this, value] {
    Speed->SetPosition(value);
    WriteSpeed();
  });
}

// Leaving a live box sends nothing: only Enter does. The box shows the value in force again,
// so it never shows a value the device was not sent.
void TForm1::Move_EExit(QObject* /*sender*/) {
  Move_E->SetText(QString::number(Move->Position() * 10));
}

void TForm1::Stretch_EExit(QObject* /*sender*/) {
  Stretch_E->SetText(QString::number(Stretch->Position()));
}

void TForm1::Speed_EExit(QObject* /*sender*/) {
  Speed_E->SetText(QString::number(Speed->Position()));
}

void TForm1::FreeClick(QObject* /*sender*/) {
  Tch->SetEnabled(Free->Checked());
}

void TForm1::TchTimer(QObject* /*sender*/) {
  // A tick that falls due while another operation waits on the bus is skipped; the next one
  // polls.
  if (Bus.Busy()) {
    return;
  }
  BusGuard::Scope scope(Bus);
  bool polled = false;
  if (IdNumber->ItemIndex() != kNoIdIndex) {
    polled = ReadPosition();
  } else if (CheckId()) {
    polled = ConfirmedReadBack(&TForm1::ReadPosition);
  }
  if (IdNumber->ItemIndex() == kNoIdIndex) {
    // No one device found: polling stops, FREE stays ticked.
    Tch->SetEnabled(false);
    ShowServosAnswering(QStringLiteral("ID NG"));
  }
  // An unplugged adapter would fail every later tick at once, with nothing shown.
  if (!polled && CommX1.HungUp()) {
    PortLost();
  }
}

}  // namespace tunedeck
