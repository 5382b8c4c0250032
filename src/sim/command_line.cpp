/*
 * Holds the usage text and turns the arguments of tunedeck-sim into a SimCommandLine. Parsing runs
 * in two stages: CLI11 fills local variables and checks each value's range or form, then the
 * checked values are narrowed and copied into the device options. Help and version are settled
 * between the two, ahead of the check for the link. The second stage relies on the first: its
 * casts and its dereference of ParseFault are sound only because of the checks attached to the
 * options.
 */
#include "sim/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>

namespace tunedeck {

// Written by hand and not generated from the options, so a changed option, range or default has to
// be changed here as well. The same goes for the commands under --control, which RunControlCommand
// carries out. The speed figures belong together: 100 steps of 64 units give the 6400 units a
// second named as the power-up pace.
const char kSimUsage[] =
    "usage: tunedeck-sim --link PATH [--id N]... [--chain] [--wire and|or] [--no-pace]\n"
    "                    [--latency-us N] [--fault KIND[:COUNT][@ID][/ROW][#N]]...\n"
    "                    [--log FILE] [--seed N] [--control PATH]\n"
    "       tunedeck-sim --help | --version\n"
    "\n"
    "Serves a virtual servo on a pseudo-terminal and points the symbolic link PATH at its\n"
    "device side, whose path it prints. Runs until SIGINT or SIGTERM, then removes the link.\n"
    "\n"
    "Each servo moves toward the target of a position frame at the speed its speed setting\n"
    "gives: 64 units a second for each step of its live speed (the speed write, 1 to 127;\n"
    "100 at power-up, 6400 units a second), so a played motion lags its targets as a real\n"
    "joint does. A speed write changes the pace of a move under way; after a free frame the\n"
    "servo is limp where it is.\n"
    "\n"
    "Servos that answer at the same moment (the ID read and the ID write reach every servo,\n"
    "two servos on a shared ID, the collide fault) meet on the line as its wiring combines\n"
    "them, byte on byte: with AND on an open-drain line that idles high (a servo pulling a\n"
    "bit low wins; the default), with OR where a bit driven high wins. A second servo on a\n"
    "shared ID answers one byte behind the first.\n"
    "\n"
    "  --link PATH        symbolic link to create (an existing link there is replaced)\n"
    "  --id N             device ID, 0 to 31 (default 1); given more than once, a chain of\n"
    "                     servos on one bus, one per ID\n"
    "  --chain            attach adds a servo to the chain (implied by a second --id)\n"
    "  --wire and|or      how answers that meet on the line combine (default and)\n"
    "  --no-pace          write at once instead of at the line rate (about 95.5 us a byte)\n"
    "  --latency-us N     device latency before each answer, 0 to 10000000 us (default 0)\n"
    "  --fault KIND[:COUNT][@ID][/ROW][#N]\n"
    "                     misbehave: silent (no answer, no effect), short, long, garbage\n"
    "                     (random bytes), late (past the 100 ms time-out), hangup, no-echo\n"
    "                     (neither echo nor answer), wrong-echo (the echo altered), collide\n"
    "                     (a second device with the same ID answers too, a byte behind),\n"
    "                     nostore (block writes answered but not stored), digits (a well-\n"
    "                     formed false answer: a block read's random digits 0..0F, or with\n"
    "                     /position or /free another position), lost (the servo acts on\n"
    "                     the frame but its answer never comes) or second (the answer, then\n"
    "                     a second well-formed one with other values right behind it);\n"
    "                     for COUNT answered frames (every frame without COUNT); with #N\n"
    "                     from the N-th matching answered frame on (those before it are\n"
    "                     served normally); with @ID only the answers of the servo of that\n"
    "                     ID; with /ROW only frames of that row: id-read, id-write,\n"
    "                     position, free, block-read, block-write, stretch-read,\n"
    "                     stretch-write, speed-read or speed-write (nostore spoils block\n"
    "                     writes only, digits block reads unless /position or /free);\n"
    "                     may be given more than once\n"
    "  --log FILE         one line per frame received, bytes in upper-case hex\n"
    "  --seed N           seed of the random answers (garbage, digits, second; default 1)\n"
    "  --control PATH     read commands, one a line, from the FIFO PATH or, for -, from\n"
    "                     standard input; each answers one line on standard output:\n"
    "                       detach                no device on the line (echo only)\n"
    "                       detach ID             the servos of this ID leave the line\n"
    "                       attach ID [BLOCKHEX]  a fresh servo with this ID and block\n"
    "                                             (116 hex digits; default block): on a\n"
    "                                             chain added, else in place of the one\n"
    "                       two [ID]              two devices answer that ID's frames at once\n"
    "                       hand ID POSITION      a hand puts the joint at POSITION\n"
    "                       sweep ID FROM TO MS   a hand moves it from FROM to TO over MS ms\n"
    "                       fault KIND...         adds a fault, written as for --fault\n"
    "                       fault clear           drops every fault\n"
    "                       status                detached, or ID n BLOCK hex per servo,\n"
    "                                             joined by \"; \"\n";

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out,
                         std::string& error) {
  // Clears whatever the caller's object held, so no value of an earlier parse survives and options
  // not given keep their defaults.
  out = SimCommandLine{};
  // The usage above is the help text; the parser only reads and checks the arguments.
  CLI::App app{"tunedeck-sim", "tunedeck-sim"};
  // Called without a name, this removes CLI11's built-in help option, which would answer with a
  // generated text. The flag below then takes -h and --help as plain booleans.
  app.set_help_flag();
  bool help = false;
  app.add_flag("-h,--help", help);
  bool version = false;
  app.add_flag("--version", version);
  // A CLI11 validator returns an empty string for a good value and the error text for a bad one.
  // This one runs only when the option is given, so a missing --link is caught further down.
  const auto not_empty = CLI::Validator(
      [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; }, "",
      "not empty");
  app.add_option("--link", out.link)->check(not_empty);
  std::vector<std::int64_t> ids;
  // A vector option would otherwise swallow the words after it. With extra arguments off, each
  // --id takes one value: "--id 1 --id 2" gives two IDs, while in "--id 1 2" the 2 is left over
  // and is an error.
  app.add_option("--id", ids)->allow_extra_args(false)->check(CLI::Range(0, kMaxId));
  bool chain = false;
  app.add_flag("--chain", chain);
  std::string wire = "and";
  app.add_option("--wire", wire)->check(CLI::IsMember({"and", "or"}));
  bool no_pace = false;
  app.add_flag("--no-pace", no_pace);
  std::int64_t latency = 0;
  app.add_option("--latency-us", latency)->check(CLI::Range(0, 10'000'000));
  std::vector<std::string> faults;
  app.add_option("--fault", faults)
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& value) {
            // The parsed fault is dropped here and only its success counts. The strings are parsed
            // again once the whole command line has been accepted.
            return ParseFault(value) ? std::string() : "bad fault: " + value;
          },
          "", "fault"));
  app.add_option("--log", out.log_path)->check(not_empty);
  app.add_option("--control", out.control)->check(not_empty);
  // Held in 64 bits so that -1 or 4294967296 is seen and rejected instead of wrapping round in the
  // 32-bit seed. It starts from the options' own seed, which therefore stays when --seed isn't
  // given.
  std::int64_t seed = out.options.seed;
  app.add_option("--seed", seed)->check(CLI::Range(std::int64_t{0}, std::int64_t{0xFFFFFFFFLL}));

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // A request for help or the version that the parser had already stored outranks the error, so
    // the user gets the text asked for despite a mistake elsewhere.
    if (help || version) {
      out.help = help;
      // With both flags given, help wins and version stays false, so the caller never sees the two
      // set together.
      out.version = version && !help;
      return true;
    }
    error = e.what();
    return false;
  }
  // Comes before the test for the link, so that --help or --version alone is a good command line.
  // The device options and faults are not filled in on this path.
  if (help || version) {
    out.help = help;
    out.version = version && !help;
    return true;
  }
  if (out.link.empty()) {
    error = "--link is required";
    return false;
  }
  for (const std::int64_t id : ids) {
    out.options.ids.push_back(static_cast<std::int32_t>(id));
  }
  // The first ID also becomes the single one: "--id 4 --id 9" sets id to 4 and, below, chain to
  // true. Without --id, both id and ids keep their defaults.
  if (!ids.empty()) {
    out.options.id = out.options.ids.front();
  }
  // Counts the entries and not the different IDs, so the same ID given twice makes a chain too.
  out.options.chain = chain || ids.size() > 1;
  // IsMember has let through only "and" and "or", so whatever isn't "or" is "and".
  out.options.wire = wire == "or" ? Wire::kOr : Wire::kAnd;
  out.options.pace = !no_pace;
  out.options.latency = std::chrono::microseconds(latency);
  out.options.seed = static_cast<std::uint32_t>(seed);
  for (const std::string& f : faults) {
    // Dereferenced without a test because the validator of --fault has already parsed this very
    // string with success.
    out.faults.push_back(*ParseFault(f));
  }
  return true;
}

}  // namespace tunedeck
