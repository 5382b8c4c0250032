// The offset row: step buttons, typed offsets, and the device write behind them.
#include "app/form.h"

namespace tunedeck {

void TForm1::OFFSET_BTNClick(QObject* /*sender*/) {}

bool TForm1::WriteOffset(int /*value*/) {
  return false;
}

void TForm1::OFFSET_EKeyPress(QObject* /*sender*/, char& /*key*/) {}

void TForm1::OFFSET_EExit(QObject* /*sender*/) {}

}  // namespace tunedeck
