// What a command-line user expects of every program: --version, shell completion made from the
// command table, the manual's help of every command, and colour only where it can be seen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "build_info.h"
#include "cli/cli_run.h"
#include "core/history/snapshot.h"

namespace tunedeck {
namespace {

TEST(Version, EveryProgramNamesItselfItsVersionAndBuildDate) {
  std::vector<std::pair<std::string, std::string>> programs = {{TUNEDECK_CLI_PATH, "tunedeck-cli"},
                                                               {TUNEDECK_SIM_PATH, "tunedeck-sim"}};
#ifdef TUNEDECK_WINDOW_PATH
  programs.emplace_back(TUNEDECK_WINDOW_PATH, "tunedeck");
#endif
  const std::regex shape(R"(^(\S+) (\d+\.\d+(\.\d+)?) \(built (\d{4}-\d\d-\d\d)\)\n$)");
  for (const auto& [path, name] : programs) {
    // No display: the window answers --version before it needs one.
    const ProcessRun r = RunProgram(path, {"--version"}, "", {{"QT_QPA_PLATFORM", "none"}});
    EXPECT_EQ(r.status, 0) << name << "\n" << Describe(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, shape)) << name << ": " << r.out;
    EXPECT_EQ(m[1], name);
    EXPECT_EQ(m[2], kVersion);
    EXPECT_EQ(m[4], kBuildDate);
  }
}

#ifdef TUNEDECK_WINDOW_PATH
// The window prints its usage and ends, with no display and no modal notice in the way.
TEST(WindowHelp, PrintsUsageWithoutAWindow) {
  for (const char* flag : {"--help", "-h"}) {
    const ProcessRun r =
        RunProgram(TUNEDECK_WINDOW_PATH, {flag}, "", {{"QT_QPA_PLATFORM", "none"}});
    EXPECT_EQ(r.status, 0) << flag << "\n" << Describe(r);
    EXPECT_TRUE(r.out.starts_with("Usage: tunedeck [-v] [--lang ja|en]\n")) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}
#endif

// The script loads in bash and completes command names, a command's options and --color's
// words; every command of --help is in it, so it cannot drift from the table.
TEST(Completion, BashScriptLoadsAndCompletesFromTheCommandTable) {
  const std::string cli = TUNEDECK_CLI_PATH;
  const ProcessRun loaded = RunProgram(
      "/bin/bash", {"-c", "source <(" + cli + " completion bash); complete -p tunedeck-cli"});
  ASSERT_EQ(loaded.status, 0) << Describe(loaded);
  EXPECT_EQ(loaded.out, "complete -o filenames -F _tunedeck_cli tunedeck-cli\n");

  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {{"tunedeck-cli", "doc"}, "doctor"},
      {{"tunedeck-cli", "--port", "/dev/x", "rea"}, "read"},
      {{"tunedeck-cli", "read", "--ou"}, "--output"},
      {{"tunedeck-cli", "watch", "--cou"}, "--count"},
      {{"tunedeck-cli", "--color", "ne"}, "never"},
      {{"tunedeck-cli", "completion", "z"}, "zsh"},
      // A parameter with its "=", each option once, nothing where no file can go.
      {{"tunedeck-cli", "set", "ST"}, "STR1=\nSTR2=\nSTR3="},
      {{"tunedeck-cli", "set", "--id", "3", "LIM"}, "LIM_L=\nLIM_R="},
      {{"tunedeck-cli", "teach", "--he"}, "--help\n--help-all"},
      {{"tunedeck-cli", "watch", "--count", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) {
      words += " '" + w + "'";
    }
    const ProcessRun r = RunProgram(
        "/bin/bash", {"-c", "source <(" + cli + " completion bash); COMP_WORDS=(" + words +
                                "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
                                "; _tunedeck_cli; printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(r.out, c.expected + "\n") << words << "\n" << Describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }

  // Asked at the moment of completion: the ports present, and the snapshots by name.
  const auto complete = [&](const std::string& words, int cword) {
    return RunProgram("/bin/bash",
                      {"-c", "source <(" + cli + " completion bash); COMP_WORDS=('" + cli + "' " +
                                 words + "); COMP_CWORD=" + std::to_string(cword) +
                                 "; _tunedeck_cli; printf '%s\\n' \"${COMPREPLY[@]}\""})
        .out;
  };
  const nlohmann::json ports = nlohmann::json::parse(Cli({"--json", "ports"}).out)["ports"];
  const std::string offered = complete("--port ''", 2);
  for (const auto& p : ports) {
    EXPECT_NE(offered.find(p["path"].get<std::string>() + "\n"), std::string::npos) << offered;
  }
  SnapshotRecord record;
  record.time = SnapshotClock::now();
  record.id = 2;
  record.operation = "set";
  const SnapshotWrite kept = WriteSnapshot(DefaultSnapshotFolder(), record);
  ASSERT_TRUE(kept.ok()) << kept.error;
  const std::string name = kept.path.substr(kept.path.rfind('/') + 1);
  for (const char* command : {"restore", "diff"}) {
    EXPECT_EQ(complete(std::string(command) + " '" + name.substr(0, 8) + "'", 2), name + "\n")
        << command;
  }
  std::filesystem::remove(kept.path);

  const std::string script = Cli({"completion", "bash"}).out;
  const std::string help = Cli({"--help"}).out;
  const std::regex command_line(R"(\n  ([a-z]+) +\S)");
  int commands = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), command_line), end; it != end; ++it) {
    const std::string name = (*it)[1];
    EXPECT_NE(script.find(" " + name + ")"), std::string::npos) << name << " not in the script";
    ++commands;
  }
  EXPECT_GT(commands, 10) << help;
}

TEST(Completion, ZshScriptIsValidAndNamesTheCommands) {
  const ProcessRun z = Cli({"completion", "zsh"});
  ASSERT_EQ(z.status, 0) << Describe(z);
  EXPECT_EQ(z.out.rfind("#compdef tunedeck-cli\n", 0), 0u);
  EXPECT_NE(z.out.find("'doctor:"), std::string::npos);
  const ProcessRun check =
      RunProgram("/usr/bin/zsh", {"-c", "autoload -U compinit; compinit -u; source <(" +
                                            std::string(TUNEDECK_CLI_PATH) +
                                            " completion zsh); print -r -- $_comps[tunedeck-cli]"});
  EXPECT_EQ(check.out, "_tunedeck_cli\n") << Describe(check);
  EXPECT_EQ(Cli({"completion", "fish"}).status, 2);
}

// --help-all, which the manual page is made from, holds every command with its options.
TEST(Manual, HelpAllHoldsEveryCommandsOptions) {
  const ProcessRun all = Cli({"--help-all"});
  ASSERT_EQ(all.status, 0) << Describe(all);
  for (const char* part : {"--output", "--no-verify", "--count", "--interval", "--limit", "--only",
                           "--wait", "SNAPSHOT", "KEY=VALUE"}) {
    EXPECT_NE(all.out.find(part), std::string::npos) << part;
  }
}

// The four manual pages read as manual pages: groff finds nothing to warn about, and each has
// the sections a reader looks for; tunedeck-cli's names every command with its options.
TEST(Manual, EveryPageIsCleanAndWhole) {
  const std::filesystem::path packaging = std::filesystem::path(TUNEDECK_SOURCE_DIR) / "packaging";
  TempDir dir;
  const std::string cli_page = dir.File("tunedeck-cli.1");
  const ProcessRun made = Cli({"__man", (packaging / "tunedeck-cli.1.in").string(), cli_page});
  ASSERT_EQ(made.status, 0) << Describe(made);
  for (const std::string& page :
       {cli_page, (packaging / "tunedeck.1").string(), (packaging / "tunedeck-scope.1").string(),
        (packaging / "tunedeck-sim.1").string()}) {
    SCOPED_TRACE(page);
    const ProcessRun r = RunProgram("/bin/sh", {"-c", "man --warnings -l '" + page + "'"}, "",
                                    {{"MANPAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0) << Describe(r);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES",
                                "ENVIRONMENT", "EXAMPLES", "SEE ALSO"}) {
      EXPECT_NE(r.out.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
    }
    EXPECT_TRUE(r.err.empty()) << r.err;  // groff's warnings
  }
  const ProcessRun man = RunProgram("/bin/sh", {"-c", "man -l '" + cli_page + "' 2>&1"}, "",
                                    {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}});
  for (const char* part : {"\n   set\n", "\n   watch\n", "--ids RANGE", "--partial",
                           "KEY=VALUE ...", "\n   Global options\n"}) {
    EXPECT_NE(man.out.find(part), std::string::npos) << part << "\n" << man.out;
  }
  EXPECT_EQ(man.out.find("__"), std::string::npos) << "a hidden command in the manual";
}

// Colour on request only: never in a pipe, NO_COLOR and --color never win over a terminal.
TEST(Colour, OnlyWhenAskedOrOnATerminal) {
  const ProcessRun plain = Cli({"fly"});
  EXPECT_EQ(plain.err.find("\033["), std::string::npos) << plain.err;
  const ProcessRun forced = Cli({"--color", "always", "--port", "/dev/tunedeck-none", "id"});
  EXPECT_NE(forced.err.find("\033[31merror\033[0m"), std::string::npos) << forced.err;
  const ProcessRun doctor = Cli({"--color", "always", "--port", "/dev/tunedeck-none", "doctor"});
  EXPECT_NE(doctor.out.find("  \033[31merror\033[0m: There is no device"), std::string::npos)
      << doctor.out;
  const ProcessRun piped = Cli({"--port", "/dev/tunedeck-none", "doctor"});
  EXPECT_NE(piped.out.find("  error: There is no device"), std::string::npos) << piped.out;
  EXPECT_EQ(Cli({"--color", "sometimes", "ports"}).status, 2);
}

}  // namespace
}  // namespace tunedeck
