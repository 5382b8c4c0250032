// tunedeck-scope: the live position window.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include "core/device/traffic_trace.h"
#include "core/serial/timer_slack.h"
#include "scope/scope_arguments.h"
#include "scope/scope_language.h"
#include "scope/scope_window.h"
#include "ui/application.h"
#include "ui/error_report.h"

int main(int argc, char** argv) {
  std::string out;
  std::string err;
  int status = 0;
  const std::optional<tunedeck::ScopeArguments> arguments = tunedeck::ParseScopeArguments(
      std::vector<std::string>(argv + 1, argv + argc), out, err, status);
  // Without arguments the run ends here, before any Qt object exists, with the texts and the exit
  // status that the parser filled in.
  if (!arguments) {
    std::cout << out;
    std::cerr << err;
    return status;
  }
  // A trace that cannot be written is a wrong command line, found before the window opens.
  if (!arguments->trace.empty()) {
    std::string error;
    if (!tunedeck::TrafficTrace::Open(arguments->trace, error)) {
      std::cerr << "tunedeck-scope: " << error << '\n';
      return 2;
    }
  }
  tunedeck::UseFineTimerSlack();  // before Qt starts a thread
  // The application object must exist before the window is built. As it is declared first, it is
  // also destroyed last, after the window.
  tunedeck::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tunedeck-scope"));
  tunedeck::SetApplicationTitle(QStringLiteral("Tunedeck Scope"));
  // The language is chosen from the command-line value and the locale name, and set before the
  // window is constructed.
  tunedeck::SetScopeLanguage(
      tunedeck::ChooseScopeJapanese(arguments->lang, tunedeck::ScopeLocaleName()));
  tunedeck::ScopeOptions options;
  options.port = QString::fromStdString(arguments->port);
  options.trace = QString::fromStdString(arguments->trace);
  tunedeck::ScopeWindow window(options);
  window.show();
  // The event loop runs until the application quits, and its exit code becomes that of the
  // process.
  return QCoreApplication::exec();
}
