#include "ui/qt_owner_hook.h"

#include <QCoreApplication>

namespace tunedeck {

QtOwnerHook::QtOwnerHook() : waker_(std::make_unique<QObject>()) {}

QtOwnerHook::~QtOwnerHook() = default;

void QtOwnerHook::ProcessMessages() {
  QueueOwnerHook::ProcessMessages();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtOwnerHook::OnCallQueued() {
  // Posting is thread-safe; the call runs on the waker's (the owner's) thread.
  QMetaObject::invokeMethod(
      waker_.get(), [this] { QueueOwnerHook::ProcessMessages(); }, Qt::QueuedConnection);
}

}  // namespace tunedeck
