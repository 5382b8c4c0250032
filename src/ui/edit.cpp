/*
 * Turns key presses and focus losses of a line edit into handler calls that can veto or change a
 * key. A press goes first to OnKeyDown as a virtual-key code, then to OnKeyPress as a character,
 * and last to QLineEdit; a handler that zeroes its argument ends the chain there. Handlers run
 * inside RunGuarded, and UserKey and UserExit send synthetic events down the same path.
 */
#include "ui/edit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>

#include "ui/error_report.h"

namespace tunedeck {

// Returns 0 for a key without a code; keyPressEvent then skips OnKeyDown but still offers the text
// to OnKeyPress.
int VirtualKeyFromQt(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
    return 'A' + (qt_key - Qt::Key_A);
  }
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) {
    return '0' + (qt_key - Qt::Key_0);
  }
  // F1 to F24 are consecutive in both numberings, so F5 gives 112 + 4 = 116.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) {
    return 112 + (qt_key - Qt::Key_F1);
  }
  switch (qt_key) {
    case Qt::Key_Backspace:
      return vk::kBack;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return vk::kTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vk::kReturn;
    case Qt::Key_Escape:
      return vk::kEscape;
    case Qt::Key_Space:
      return vk::kSpace;
    case Qt::Key_PageUp:
      return vk::kPrior;
    case Qt::Key_PageDown:
      return vk::kNext;
    case Qt::Key_End:
      return vk::kEnd;
    case Qt::Key_Home:
      return vk::kHome;
    case Qt::Key_Left:
      return vk::kLeft;
    case Qt::Key_Up:
      return vk::kUp;
    case Qt::Key_Right:
      return vk::kRight;
    case Qt::Key_Down:
      return vk::kDown;
    case Qt::Key_Insert:
      return vk::kInsert;
    case Qt::Key_Delete:
      return vk::kDelete;
    case Qt::Key_Shift:
      return 16;
    case Qt::Key_Control:
      return 17;
    case Qt::Key_Alt:
      return 18;
    case Qt::Key_Minus:
      return 189;
    case Qt::Key_Plus:
      return 187;
    case Qt::Key_Period:
      return 190;
    case Qt::Key_Comma:
      return 188;
    default:
      return 0;
  }
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::keyPressEvent(QKeyEvent* event) {
  // A handler may delete this box; the pointer then turns null and nothing of the object may be
  // touched.
  QPointer<TEdit> self(this);
  if (OnKeyDown) {
    int key = VirtualKeyFromQt(event->key());
    if (key != 0) {
      RunGuarded([&] { OnKeyDown(this, key, event->modifiers()); });
      if (!self) {
        return;
      }
      if (key == 0) {
        event->accept();
        return;
      }
    }
  }
  if (OnKeyPress) {
    // Only single characters of the ASCII range are key presses; Enter arrives as CR.
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).unicode() < 0x80) {
      char ch = static_cast<char>(text.at(0).unicode());
      const char typed = ch;
      RunGuarded([&] { OnKeyPress(this, ch); });
      if (!self) {
        return;
      }
      if (ch == 0) {
        event->accept();
        return;
      }
      if (ch != typed) {
        // Key 0 keeps QLineEdit from acting on the original key, so it sees only the new
        // character, such as '.' put in place of ','.
        QKeyEvent replaced(event->type(), 0, event->modifiers(), QString(QChar(ch)));
        QLineEdit::keyPressEvent(&replaced);
        event->setAccepted(replaced.isAccepted());
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A popup or another window taking the focus is no exit from the box.
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
    return;
  }
  if (OnExit) {
    RunGuarded([&] { OnExit(this); });
  }
}

void TEdit::UserKey(int qt_key, const QString& text, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, text);
  QCoreApplication::sendEvent(this, &press);
}

void TEdit::UserExit() {
  // The Tab reason gets past the filter in focusOutEvent, so OnExit fires; the focus itself does
  // not move.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(this, &out);
}

}  // namespace tunedeck
