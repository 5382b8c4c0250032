/*
 * Runs pending Qt events on request and keeps chosen windows from receiving user input without
 * disabling their widgets. SetWindowEnabled and WindowEnabled both work on the top-level window of
 * the widget they are given and share one InputBlocker. The blocker keeps the list of disabled
 * windows and filters the application's events only while that list is not empty.
 */
#include "ui/message_pump.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace tunedeck {

void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// Shortcut events are listed beside the key events because Qt delivers them separately; without
// them a shortcut could still act in a disabled window.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

// Installed on the application while any window is disabled; drops the input of those windows.
class InputBlocker : public QObject {
 public:
  static InputBlocker& Instance() {
    // Parented to qApp, so the application object must exist before the first use.
    static InputBlocker* blocker = new InputBlocker(qApp);
    return *blocker;
  }

  void Set(QWidget* window, bool enabled) {
    // Entries of destroyed windows must go first: left in the list, they would keep it from
    // becoming empty and the filter from being removed.
    Prune();
    // A window is listed at most once. Disabling does not nest: after two disabling calls, one
    // enabling call is enough.
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (enabled && it != windows_.end()) {
      windows_.erase(it);
    } else if (!enabled && it == windows_.end()) {
      windows_.push_back(window);
    }
    if (windows_.empty() && installed_) {
      qApp->removeEventFilter(this);
      installed_ = false;
    } else if (!windows_.empty() && !installed_) {
      qApp->installEventFilter(this);
      installed_ = true;
    }
  }

  bool Blocked(const QWidget* window) const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [window](const QPointer<QWidget>& w) { return w == window; });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application-wide filter also sees objects that are not widgets; their events pass
    // untouched, and the cast below relies on this test.
    if (!watched->isWidgetType()) {
      return false;
    }
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!Blocked(window)) {
      return false;
    }
    if (IsUserInput(event->type())) {
      // Accepting as well as filtering keeps Qt from offering the event to the parent widget next.
      event->accept();
      return true;
    }
    // Only a close request from the window system is refused; the program's own close() is not
    // spontaneous and still works.
    if (event->type() == QEvent::Close && event->spontaneous() && watched == window) {
      event->ignore();
      return true;
    }
    return false;
  }

 private:
  using QObject::QObject;
  void Prune() {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [](const QPointer<QWidget>& w) { return w.isNull(); }),
                   windows_.end());
  }

  // QPointer turns null when its window is destroyed, which is what Prune looks for.
  std::vector<QPointer<QWidget>> windows_;
  bool installed_ = false;
};

}  // namespace

void SetWindowEnabled(QWidget* window, bool enabled) {
  if (window != nullptr) {
    InputBlocker::Instance().Set(window->window(), enabled);
  }
}

bool WindowEnabled(const QWidget* window) {
  return window == nullptr || !InputBlocker::Instance().Blocked(window->window());
}

}  // namespace tunedeck
