// Live control: MOVE, stretch, speed and free mode.
#include "app/form.h"

namespace tunedeck {

void TForm1::MoveScrollScroll(QObject* /*sender*/, TScrollCode /*scroll_code*/,
                              int& /*scroll_pos*/) {}

void TForm1::StretchScroll(QObject* /*sender*/, TScrollCode /*scroll_code*/, int& /*scroll_pos*/) {}

void TForm1::SpeedScroll(QObject* /*sender*/, TScrollCode /*scroll_code*/, int& /*scroll_pos*/) {}

void TForm1::SendPosition() {}

void TForm1::WriteStretch() {}

void TForm1::WriteSpeed() {}

void TForm1::Move_EKeyDown(QObject* /*sender*/, int& /*key*/, Qt::KeyboardModifiers /*shift*/) {}

void TForm1::Stretch_EKeyDown(QObject* /*sender*/, int& /*key*/, Qt::KeyboardModifiers /*shift*/) {}

void TForm1::Speed_EKeyDown(QObject* /*sender*/, int& /*key*/, Qt::KeyboardModifiers /*shift*/) {}

void TForm1::FreeClick(QObject* /*sender*/) {}

void TForm1::TchTimer(QObject* /*sender*/) {}

}  // namespace tunedeck
