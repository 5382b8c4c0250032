/*
 * Keeps one title for the whole process and passes every event delivery through RunGuarded.
 */
#include "ui/application.h"

#include "ui/error_report.h"

namespace tunedeck {

namespace {

QString& TitleStore() {
  static QString title;
  return title;
}

}  // namespace

void SetApplicationTitle(const QString& title) {
  TitleStore() = title;
}

QString ApplicationTitle() {
  return TitleStore();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false, so the event counts as unhandled, when an exception cuts delivery short.
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tunedeck
