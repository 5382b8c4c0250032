#include "ui/combo_box.h"

#include <QAbstractItemView>
#include <QEvent>

#include "ui/error_report.h"

namespace tunedeck {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  // A list view popup, so the number of rows shown is honoured in every style.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  // The list also closes without hidePopup, so the close is watched on the popup itself.
  popup_ = view()->window();
  popup_->installEventFilter(this);
}

void TComboBox::SetItemIndex(int index) {
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void TComboBox::UserCloseUp(int index) {
  if (index != kKeepIndex) {
    SetItemIndex(index);
  }
  FireCloseUp();
}

void TComboBox::showPopup() {
  if (OnDropDown) {
    RunGuarded([&] { OnDropDown(this); });
  }
  QComboBox::showPopup();
  popup_open_ = popup_->isVisible();
}

void TComboBox::hidePopup() {
  QComboBox::hidePopup();
  NoteClosed();
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popup_ && event->type() == QEvent::Hide) {
    NoteClosed();
  }
  return QComboBox::eventFilter(watched, event);
}

void TComboBox::NoteClosed() {
  if (!popup_open_ || popup_->isVisible()) {
    return;
  }
  popup_open_ = false;
  // The list closes before it hands over the chosen entry (Enter, a click) or without
  // hidePopup at all (a click outside it), so the close-up runs once the closing event is done.
  QMetaObject::invokeMethod(this, &TComboBox::FireCloseUp, Qt::QueuedConnection);
}

void TComboBox::FireCloseUp() {
  if (OnCloseUp) {
    RunGuarded([&] { OnCloseUp(this); });
  }
}

}  // namespace tunedeck
