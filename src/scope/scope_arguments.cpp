/*
 * Turns the command line into a ScopeArguments, or into the text and exit status the program
 * should end with. CLI11 does the parsing, fills the fields directly and signals both help and
 * usage errors by throwing, so one handler deals with both; --version is a plain flag looked at
 * afterwards.
 */
#include "scope/scope_arguments.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "build_info.h"

namespace tunedeck {

std::optional<ScopeArguments> ParseScopeArguments(const std::vector<std::string>& arguments,
                                                  std::string& out, std::string& err, int& status) {
  ScopeArguments parsed;
  bool version = false;
  CLI::App app{
      "tunedeck-scope: watch the positions of limp servo joints live, export them, and "
      "teach each joint's limits from the range it was moved through",
      "tunedeck-scope"};
  app.add_option("--port", parsed.port,
                 "device path, /dev/serial/by-id name, or COMn (default: the first serial device)")
      ->type_name("PORT");
  app.add_option("--trace", parsed.trace, "append one line per bus exchange to FILE")
      ->type_name("FILE");
  app.set_help_flag("-h,--help", "print this help, then exit");
  app.add_option("--lang", parsed.lang, "ja or en (default: the locale's language)")
      ->check(CLI::IsMember({"ja", "en"}))
      ->option_text("ja|en");
  app.add_flag("--version", version, "print the name, version and build date, then exit");
  app.footer(
      "FREE makes the ticked joints limp (torque off) and samples their positions; they stay "
      "limp after the window closes, until they are given a position or switched off.");
  // CLI11's vector overload of parse takes the arguments last first and pops them from the back,
  // so they are handed over reversed.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  status = 0;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Help also arrives as a ParseError, with exit code 0; every other code is folded into 2.
    status = app.exit(e, out_stream, err_stream) == 0 ? 0 : 2;
    out = out_stream.str();
    err = err_stream.str();
    return std::nullopt;
  }
  if (version) {
    out = std::string("tunedeck-scope ") + kVersion + " (built " + kBuildDate + ")\n";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace tunedeck
