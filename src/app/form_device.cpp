// The device ID, the read-backs, READ, PROGRAM and RESET.
#include "app/form.h"

namespace tunedeck {

bool TForm1::CheckId() {
  return false;
}

bool TForm1::ReadStretch() {
  return false;
}

bool TForm1::ReadSpeed() {
  return false;
}

bool TForm1::ReadPosition() {
  return false;
}

bool TForm1::ReadParameters() {
  return false;
}

bool TForm1::SyncDevice() {
  return false;
}

void TForm1::IdNumberCloseUp(QObject* /*sender*/) {}

void TForm1::Button1Click(QObject* /*sender*/) {}

void TForm1::READ_BTNClick(QObject* /*sender*/) {}

void TForm1::PROGRAM_BTNClick(QObject* /*sender*/) {}

void TForm1::RESET_BTNClick(QObject* /*sender*/) {}

}  // namespace tunedeck
