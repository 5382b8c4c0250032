// The program entry: the application object, the main window and the message loop.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "build_info.h"

#include "app/form.h"
#include "ui/application.h"
#include "ui/error_report.h"

int main(int argc, char** argv) {
  // Answered before any window or display is needed, so it works over ssh and in scripts.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tunedeck %s (built %s)\n", tunedeck::kVersion, tunedeck::kBuildDate);
    return 0;
  }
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
