// The program entry: the application object, the main window and the message loop.
#include <QCoreApplication>
#include <iostream>

#include "app/form.h"
#include "app/language_setting.h"
#include "core/serial/timer_slack.h"
#include "ui/application.h"
#include "ui/error_report.h"
#include "ui/language.h"

int main(int argc, char** argv) {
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
