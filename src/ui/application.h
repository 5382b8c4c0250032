#pragma once
// The application object: an exception that escapes an event's handling goes to the default
// error report and the event loop goes on.
#include <QApplication>

namespace tunedeck {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The application's title: the caption of the default error report. Kept apart from Qt's
// display name, which Qt would append to every window's caption.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

}  // namespace tunedeck
