#include "ui/scroll_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

#include "ui/error_report.h"

namespace tunedeck {

namespace {

bool CodeForAction(int action, TScrollCode& code) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      code = scLineUp;
      return true;
    case QAbstractSlider::SliderSingleStepAdd:
      code = scLineDown;
      return true;
    case QAbstractSlider::SliderPageStepSub:
      code = scPageUp;
      return true;
    case QAbstractSlider::SliderPageStepAdd:
      code = scPageDown;
      return true;
    case QAbstractSlider::SliderMove:
      code = scTrack;
      return true;
    case QAbstractSlider::SliderToMinimum:
      code = scTop;
      return true;
    case QAbstractSlider::SliderToMaximum:
      code = scBottom;
      return true;
    default:
      return false;
  }
}

}  // namespace

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  setSingleStep(1);
  setPageStep(1);  // trough clicks step by 1 and the thumb stays small
  setFixedSize(kDefaultWidth, kDefaultHeight);
  setFocusPolicy(Qt::StrongFocus);
  setContextMenuPolicy(Qt::NoContextMenu);  // its menu would scroll without an end of scroll
  connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
    if (OnChange) {
      RunGuarded([&] { OnChange(this); });
    }
  });
  // Emitted inside triggerAction after the slider position holds the proposal and before the
  // value is set from it, so the handler's answer becomes the new value.
  connect(this, &QAbstractSlider::actionTriggered, this, &TScrollBar::HandleAction);
}

int TScrollBar::AskScroll(TScrollCode code) {
  int pos = sliderPosition();
  if (OnScroll) {
    QPointer<TScrollBar> self(this);
    RunGuarded([&] { OnScroll(this, code, pos); });
    if (!self) {
      return pos;
    }
  }
  return pos < Min() ? Min() : pos > Max() ? Max() : pos;
}

void TScrollBar::PlaceSlider(int pos) {
  const bool tracking = hasTracking();
  setTracking(false);
  setSliderPosition(pos);
  setTracking(tracking);
}

void TScrollBar::HandleAction(int action) {
  TScrollCode code;
  if (!CodeForAction(action, code)) {
    return;
  }
  action_open_ = true;
  PlaceSlider(AskScroll(code));
}

void TScrollBar::FireStandalone(TScrollCode code) {
  const int pos = AskScroll(code);
  PlaceSlider(pos);
  setValue(pos);
}

void TScrollBar::EndScroll() {
  if (!action_open_) {
    return;
  }
  action_open_ = false;
  FireStandalone(scEndScroll);
}

void TScrollBar::mousePressEvent(QMouseEvent* event) {
  QScrollBar::mousePressEvent(event);
  if (isSliderDown()) {
    action_open_ = true;  // a click on the thumb alone still ends with its release
  }
}

void TScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  const bool thumb = isSliderDown();
  QPointer<TScrollBar> self(this);
  QScrollBar::mouseReleaseEvent(event);
  if (!self) {
    return;
  }
  if (thumb) {
    FireStandalone(scPosition);
  }
  EndScroll();
}

void TScrollBar::keyPressEvent(QKeyEvent* event) {
  // The keys of a standalone scroll bar; Qt's own mapping turns Left and Right around for
  // horizontal bars.
  SliderAction action = SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      action = SliderSingleStepSub;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      action = SliderSingleStepAdd;
      break;
    case Qt::Key_PageUp:
      action = SliderPageStepSub;
      break;
    case Qt::Key_PageDown:
      action = SliderPageStepAdd;
      break;
    case Qt::Key_Home:
      action = SliderToMinimum;
      break;
    case Qt::Key_End:
      action = SliderToMaximum;
      break;
    default:
      QScrollBar::keyPressEvent(event);
      return;
  }
  event->accept();
  triggerAction(action);
}

void TScrollBar::keyReleaseEvent(QKeyEvent* event) {
  QScrollBar::keyReleaseEvent(event);
  if (!event->isAutoRepeat()) {
    EndScroll();
  }
}

void TScrollBar::wheelEvent(QWheelEvent* event) {
  // One notch is one line step, like an arrow click; the wheel has no release, so the action
  // ends at once.
  const QPoint delta = event->angleDelta();
  const int d = delta.x() != 0 ? delta.x() : delta.y();
  event->accept();
  if (d == 0) {
    return;
  }
  triggerAction(d > 0 ? SliderSingleStepSub : SliderSingleStepAdd);
  EndScroll();
}

void TScrollBar::UserScroll(TScrollCode code, int thumb_pos) {
  switch (code) {
    case scLineUp:
      triggerAction(SliderSingleStepSub);
      break;
    case scLineDown:
      triggerAction(SliderSingleStepAdd);
      break;
    case scPageUp:
      triggerAction(SliderPageStepSub);
      break;
    case scPageDown:
      triggerAction(SliderPageStepAdd);
      break;
    case scTrack:
      PlaceSlider(thumb_pos);
      triggerAction(SliderMove);
      break;
    case scPosition:
      action_open_ = true;
      PlaceSlider(thumb_pos);
      FireStandalone(scPosition);
      break;
    case scTop:
      triggerAction(SliderToMinimum);
      break;
    case scBottom:
      triggerAction(SliderToMaximum);
      break;
    case scEndScroll:
      action_open_ = true;
      EndScroll();
      break;
  }
}

}  // namespace tunedeck
