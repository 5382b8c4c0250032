#include "cli/cli_main.h"

#include <ostream>

#include "cli/commands.h"

namespace tunedeck {

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CliContext ctx(out, err);
  CLI::App app{"tunedeck-cli: set up Orlix 2.0 bus servos from the command line", "tunedeck-cli"};
  app.require_subcommand(1);
  // Global options may also follow the command (`tunedeck-cli read --json`).
  app.fallthrough();
  app.add_option("--port", ctx.options.port,
                 "device path, /dev/serial/by-id name, or COMn (default: $TUNEDECK_PORT)");
  app.add_flag("--json", ctx.options.json, "one JSON object per command on standard output");
  app.add_option("--trace", ctx.options.trace, "append one line per bus exchange to FILE")
      ->type_name("FILE");
  app.add_option("--timeout", ctx.options.timeout_ms, "receive time-out in ms (default 100)")
      ->check(CLI::Range(1, 60000))
      ->type_name("MS");
  app.footer(
      "Exit status: 0 success; 1 the device did not answer, answered wrongly, or a verify found "
      "a difference; 2 usage error; 3 the port cannot be opened.");
  CommandTable table;
  AddCommands(app, ctx, table);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> rest = app.remaining();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !rest.empty()) {
      err << "tunedeck-cli: unknown command: " << rest.front()
          << "\nRun with --help for the list of commands.\n";
      return kExitUsage;
    }
    const int code = app.exit(e, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    for (const auto& [command, run] : table) {
      if (command->parsed()) {
        return run();
      }
    }
    return kExitUsage;
  } catch (const CliError& e) {
    err << "tunedeck-cli: " << e.what() << '\n';
    // A write that went wrong after its snapshot: say where the old block is.
    for (const std::string& path : ctx.snapshots) {
      err << "tunedeck-cli: the block replaced is kept in " << path
          << " (`tunedeck-cli restore` puts it back)\n";
    }
    return e.Status();
  } catch (const std::exception& e) {
    err << "tunedeck-cli: " << e.what() << '\n';
    return kExitDevice;
  }
}

}  // namespace tunedeck
