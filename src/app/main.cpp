// The program entry: the application object, the main window and the message loop.
#include <QCoreApplication>
#include <iostream>

#include <cstdio>
#include <cstring>

#include "build_info.h"

#include "app/form.h"
#include "app/language_setting.h"
#include "core/serial/timer_slack.h"
#include "ui/application.h"
#include "ui/error_report.h"
#include "ui/language.h"

namespace {

constexpr const char* kUsage =
    "Usage: tunedeck [-v] [--lang ja|en]\n"
    "The Tunedeck window: set up one Orlix 2.0 bus servo (its ID, parameters, offset) and\n"
    "drive it live.\n"
    "\n"
    "  -v            as the first argument: show the version date in the status bar\n"
    "  --lang ja|en  the window's language, kept in the settings file (default: the locale)\n"
    "  --version     print the name, version and build date, then exit\n"
    "  --help        print this help, then exit\n"
    "\n"
    "Settings: Tunedeck.ini beside the program, or ~/.config/tunedeck/ once installed.\n"
    "See also: tunedeck-cli(1), tunedeck-scope(1), tunedeck-sim(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or display is needed, so they work over ssh and in scripts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tunedeck %s (built %s)\n", tunedeck::kVersion, tunedeck::kBuildDate);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  tunedeck::UseFineTimerSlack();  // before Qt or the port starts a thread
  tunedeck::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tunedeck"));
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  // The language is set before the first window is made; Qt's own dialogs follow it.
  const std::optional<QString> lang = tunedeck::LangArgument(arguments);
  if (lang && !tunedeck::ParseLanguageCode(*lang)) {
    std::cerr << "tunedeck: --lang takes ja or en; the language follows the settings or locale\n";
  }
  tunedeck::SetUiLanguage(
      tunedeck::ChooseLanguage(lang, tunedeck::SettingsLanguage(), tunedeck::MessagesLocaleName()));
  tunedeck::TForm1 form(arguments);
  // An error in the start-up sequence is reported; the window opens with what it has.
  tunedeck::RunGuarded([&] { form.FormCreate(&form); });
  form.show();
  return QCoreApplication::exec();
}
