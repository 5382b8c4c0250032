/*
 * Turns the command line into one command run and an exit status. RunCli declares the options,
 * fills a table that pairs each parser command with a function, parses, and runs the first entry
 * whose command was given. Parse errors are reworded by UsageMessage and end the run at once.
 * Failures of a running command arrive as exceptions and go through one handler, which prints
 * message, hint and kept snapshots. Parser and table refer to RunCli's local variables, so both
 * are used only while it runs.
 */
#include "cli/cli_main.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <vector>

#include "build_info.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/help_format.h"
#include "cli/manual.h"
#include "cli/output.h"

namespace tunedeck {

namespace {

// CLI11's messages in the program's own words: what is wrong, lower case, no CLI11 jargon.
std::string UsageMessage(const CLI::Error& e) {
  const std::string what = e.what();
  // Tried from the top, and the first full match wins, so a special case stands above its general
  // form. "--timeout: Value abc not in range 1 to 60000" becomes "--timeout: a number from 1 to
  // 60000"; with 70000 it becomes "--timeout: 70000 is outside 1..60000". Static, so the patterns
  // are compiled once.
  static const struct {
    std::regex pattern;
    const char* replacement;
  } kRewrites[] = {
      {std::regex("^(\\S+): At Most 1 required but received \\d+$"), "$1 is given more than once"},
      {std::regex("^(\\S+): At Most (\\d+) required but received (\\d+)$"),
       "$1 takes at most $2 values, not $3"},
      {std::regex("^(\\S+): \\d+ required \\S+ missing$"), "$1 needs a value"},
      {std::regex("^(\\S+) is required$"), "missing $1"},
      {std::regex("^A subcommand is required$"), "no command given"},
      // A word where a number belongs is no number outside the range.
      {std::regex("^(\\S+): Value (\\S*[^-+.0-9]\\S*) not in range (\\S+) to (\\S+)$"),
       "$1: a number from $3 to $4"},
      {std::regex("^(\\S+): Value (\\S+) not in range (\\S+) to (\\S+)$"),
       "$1: $2 is outside $3..$4"},
      {std::regex("^(\\S+): (\\S+) not in \\{(.*)\\}$"), "$1: $2 is not one of $3"},
      {std::regex("^Could not convert: (\\S+) = (.*)$"), "$1: not a number: $2"},
      {std::regex("^The value (.*) is not an allowed value for (\\S+)$"), "$2: not a number: $1"},
      {std::regex("^(\\S+) excludes (\\S+)$"), "$1 cannot be given with $2"},
  };
  // CLI11 lists unexpected arguments last first.
  static const std::regex kExtras("^The following arguments? (was|were) not expected: (.*)$");
  std::smatch extras;
  if (std::regex_match(what, extras, kExtras)) {
    std::istringstream words(extras[2].str());
    std::vector<std::string> list{std::istream_iterator<std::string>(words), {}};
    std::string text;
    // Walks backwards to bring back the order typed: "b a" in the message reads "a b" here.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      text += (text.empty() ? "" : " ") + *it;
    }
    return (list.size() == 1 ? "unexpected argument: " : "unexpected arguments: ") + text;
  }
  for (const auto& r : kRewrites) {
    if (std::regex_match(what, r.pattern)) {
      return std::regex_replace(what, r.pattern, r.replacement);
    }
  }
  std::string text = what;
  // Lowers the first letter unless a second capital follows: "Unknown" becomes "unknown", while
  // "ID" keeps its case.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Where to look for help after a usage error: the command's own --help when one was chosen.
std::string HelpHint(const CLI::App& app) {
  // Without a filter CLI11 lists the commands parsed, so this returns on the first one or falls
  // through to the general hint.
  for (const CLI::App* sub : app.get_subcommands()) {
    return "`tunedeck-cli " + sub->get_name() + " --help` shows its options";
  }
  return "`tunedeck-cli --help` lists the commands";
}

// Looks at the raw arguments, because a parse that fails may not have stored --json yet. Starts at
// 1 to pass over the program name.
bool WantsJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      return true;
    }
  }
  return false;
}

const char* ErrorLabel(bool colour) {
  return colour ? "\033[31merror\033[0m" : "error";
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Declared first so that it outlives the parser, whose options write into ctx.options, and the
  // table, whose functions refer to it.
  CliContext ctx(out, err);
  CLI::App app{"tunedeck-cli: set up Orlix 2.0 bus servos from the command line", "tunedeck-cli"};
  app.require_subcommand(1);
  // Every command's help in the program's own words; the commands take both from here.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "print this help, then exit");
  // Global options may also follow the command (`tunedeck-cli read --json`).
  app.fallthrough();
  app.set_version_flag("--version",
                       std::string("tunedeck-cli ") + kVersion + " (built " + kBuildDate + ")",
                       "print the name, version and build date, then exit");
  // Every command with its options, for the manual page.
  app.set_help_all_flag("--help-all", "print the help of every command, then exit");
  app.add_option("--port", ctx.options.port,
                 "device path, /dev/serial/by-id name, or COMn (default: $TUNEDECK_PORT)")
      ->type_name("PORT");
  app.add_flag("--json", ctx.options.json, "one JSON object per command on standard output");
  app.add_option("--trace", ctx.options.trace, "append one line per bus exchange to FILE")
      ->type_name("FILE");
  app.add_option("--timeout", ctx.options.timeout_ms, "receive time-out in ms (default 100)")
      ->check(CLI::Range(1, 60000))
      ->type_name("MS");
  app.add_option("--color", ctx.options.color,
                 "colour OK, NG and warnings: auto (on a terminal, unless NO_COLOR is set), "
                 "always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->type_name("WHEN");
  app.footer(
      "Exit status: 0 success (diff: the two sides are the same); 1 the device did not answer, "
      "answered wrongly, or a verify found a difference (diff: the two sides differ); 2 usage "
      "error; 3 the port cannot be opened.");
  CommandTable table;
  AddCommands(app, ctx, table);
  std::string shell;
  CLI::App* completion = app.add_subcommand(
      "completion", "print the shell completion script: source <(tunedeck-cli completion bash)");
  completion->add_option("SHELL", shell, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));
  // Captures by reference: shell is filled during the parse and read when the function runs.
  table.emplace_back(completion, [&] {
    out << CompletionScript(app, shell);
    return kExitOk;
  });
  // Asked by the completion scripts at the moment of completion; not for people.
  std::string words;
  CLI::App* words_command = app.add_subcommand("__words", "");
  // An empty group hides the command from the help; the loop below that names the groups leaves
  // such commands alone.
  words_command->group("");
  words_command->add_option("WHAT", words)->required();
  table.emplace_back(words_command, [&] {
    out << CompletionWords(words);
    return kExitOk;
  });
  // The manual page, its commands from this table (the package's build writes it).
  std::vector<std::string> man_files;
  CLI::App* man_command = app.add_subcommand("__man", "");
  man_command->group("");
  // Two paths in this order: the template to read, then the page to write.
  man_command->add_option("FILES", man_files)->expected(2)->required();
  table.emplace_back(man_command, [&] {
    std::ifstream in(man_files[0], std::ios::binary);
    const std::string page_template((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::ofstream page(man_files[1], std::ios::binary);
    page << ManualPage(app, page_template);
    // The iterators read the buffer directly and leave the stream's state alone, so !in tells that
    // the template could not be opened. The flush brings a write error to light before success is
    // returned.
    if (!in || !page.flush()) {
      throw CliError(kExitUsage,
                     "cannot write the manual page " + man_files[1] + " from " + man_files[0]);
    }
    return kExitOk;
  });
  // The filter that accepts everything makes CLI11 list the declared commands; without it only
  // parsed ones come back, and nothing is parsed yet.
  for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!sub->get_group().empty()) {
      sub->group("Commands");
    }
  }

  const bool json = WantsJson(argc, argv);
  const bool err_colour = ctx.options.color != "never" && ColourWanted("auto", 2);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions, with exit code 0; app.exit prints their
    // text.
    if (e.get_exit_code() == 0) {  // --help, --help-all, --version
      app.exit(e, out, err);
      return kExitOk;
    }
    const std::vector<std::string> rest = app.remaining();
    std::string message;
    // CLI11 reports an unknown command as a missing one, and the word left over tells them apart:
    // "tunedeck-cli foo" gives "unknown command: foo", a bare "tunedeck-cli" gives "no command
    // given".
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !rest.empty() &&
        app.get_subcommands().empty()) {
      message = "unknown command: " + rest.front();
    } else {
      message = UsageMessage(e);
    }
    const std::string hint = HelpHint(app);
    // The JSON error goes to standard output in addition to the text on the error stream.
    if (json) {
      out << ErrorJson(kExitUsage, kCodeUsage, message, hint).dump() << '\n' << std::flush;
    }
    err << "tunedeck-cli: " << ErrorLabel(err_colour) << ": " << message << "\n" << hint << ".\n";
    return kExitUsage;
  }
  // Worked out after the parse, when --color is known; descriptor 2 is the one tested because
  // messages go to standard error.
  const bool colour =
      ctx.options.color == "always" || (ctx.options.color == "auto" && ColourWanted("auto", 2));
  // The common end of failed commands: fills in an empty code or hint according to the status,
  // prints, and hands the status back as the exit status.
  const auto fail = [&](int status, std::string code, const std::string& message,
                        std::string hint) {
    if (code.empty()) {
      code = status == kExitUsage ? kCodeUsage : status == kExitPort ? kCodePort : kCodeDevice;
    }
    if (hint.empty()) {
      hint = status == kExitUsage ? HelpHint(app) : DoctorHint(ctx.GivenPort());
    }
    if (ctx.options.json) {
      nlohmann::json j = ErrorJson(status, code, message, hint);
      // The path is empty until the port has been opened, so earlier errors carry no port.
      if (!ctx.PortPath().empty()) {
        j["port"] = ctx.PortPath();
      }
      if (!ctx.snapshots.empty()) {
        j["snapshots"] = ctx.snapshots;
      }
      out << j.dump() << '\n' << std::flush;
    }
    err << "tunedeck-cli: " << ErrorLabel(colour) << ": " << message << '\n';
    // A write that went wrong after its snapshot: say where the old block is.
    for (const std::string& path : ctx.snapshots) {
      err << "tunedeck-cli: the block replaced is kept in " << path
          << " (`tunedeck-cli restore` puts it back)\n";
    }
    if (!hint.empty()) {
      err << hint << '\n';
    }
    return status;
  };
  try {
    for (const auto& [command, run] : table) {
      if (command->parsed()) {
        return run();
      }
    }
    // Reached when no table entry belongs to the parsed command.
    return kExitUsage;
  } catch (const CliError& e) {
    // CliError derives from std::exception, so its handler must stand first, or its status, code
    // and hint would be lost.
    return fail(e.Status(), e.Code(), e.what(), e.Hint());
  } catch (const std::exception& e) {
    // An exception of another type carries no status of its own and is reported as a device
    // failure, status 1.
    return fail(kExitDevice, kCodeDevice, e.what(), DoctorHint(ctx.GivenPort()));
  }
}

}  // namespace tunedeck
