// The program entry: the application object, the main window and the message loop.
#include <QCoreApplication>

#include "app/form.h"
#include "core/serial/timer_slack.h"
#include "ui/application.h"
#include "ui/error_report.h"

int main(int argc, char** argv) {
  tunedeck::UseFineTimerSlack();  // before Qt or the port starts a thread
  tunedeck::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tunedeck"));
  // The window is Japanese; Qt's own dialogs follow it.
  tunedeck::LoadQtTranslations(QStringLiteral("ja"));
  tunedeck::TForm1 form(QCoreApplication::arguments().mid(1));
  // An error in the start-up sequence is reported; the window opens with what it has.
  tunedeck::RunGuarded([&] { form.FormCreate(&form); });
  form.show();
  return QCoreApplication::exec();
}
