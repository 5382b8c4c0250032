/*
 * Registers subcommands with the CLI11 parser and holds the code that runs them. An Add function
 * declares its options, then appends the subcommand and a handler to the command table; the
 * handler runs after parsing. Parsed values live in shared_ptr storage that parser and handler
 * both reach, and the context is captured by reference, so it must outlive the table. A device
 * handler checks what was typed first, then resolves the servo ID, talks to the bus, and passes
 * one result to ctx.Emit as JSON and as text. Failures leave as CliError, while a finished command
 * returns kExitOk. The block writers program and set share ProgramAndVerify, and the live values
 * stretch and speed share AddLiveCommand.
 */
#include "cli/commands.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "cli/block_write.h"
#include "cli/line_command.h"
#include "cli/output.h"
#include "core/device/id_list.h"
#include "core/device/lone_servo.h"
#include "core/device/parameter_changes.h"
#include "core/device/position_watch.h"
#include "core/device/scan.h"
#include "core/device/target_check.h"
#include "core/device/traffic_trace.h"
#include "core/doctor/port_list.h"
#include "core/ini/ini_file.h"
#include "core/ini/output_file.h"
#include "core/ini/parameter_file.h"
#include "core/ini/strict_input.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// The parser writes into `id` later, so the caller must pass storage that outlives this call. The
// optional stays empty when --id is absent, which is how ctx.DeviceId learns that it has to detect
// the servo. The option is returned so a caller can tie rules to it, as watch does with --ids.
CLI::Option* AddIdOption(CLI::App* sub, std::optional<std::int32_t>& id) {
  return sub
      ->add_option("--id", id,
                   "a servo ID, 0..31 (default: the one servo on the line; every ID is asked "
                   "first, and several servos answering refuse)")
      ->check(CLI::Range(0, kMaxId));
}

std::string ProblemCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " problem" : " problems");
}

// Three chars hold two digits and the terminating null, which is enough because a byte never needs
// more than two hex digits: 10 gives "0A", 255 gives "FF".
std::string Hex2(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// Keys are the plain names from kParameterKeys, not the labels the text output uses. The JSON
// object sorts its keys by name, so the table's order shows in the text listing but not here.
json ParametersJson(const ParameterValues& v) {
  json out = json::object();
  for (const ParameterKeyInfo& info : kParameterKeys) {
    out[std::string(info.name)] = ParameterEntryValue(v, info.key);
  }
  return out;
}

// Pads labels to an eight-column field: a four-character label gets four spaces. A label of eight
// or more gets one space, which also keeps the unsigned subtraction from wrapping. The read
// command's ID, OFFSET and BLOCK lines are padded by hand to the same width.
std::string ParametersText(const ParameterValues& v) {
  std::ostringstream text;
  for (const ParameterKeyInfo& info : kParameterKeys) {
    const std::string label = ParameterLabel(info.name);
    text << label << std::string(label.size() < 8 ? 8 - label.size() : 1, ' ')
         << ParameterEntryValue(v, info.key) << '\n';
  }
  return text.str();
}

}  // namespace

// A read-back that differs from the write, named by what differs.
void ThrowVerifyFailed(const ParameterBlock& written, const ParameterBlock& back) {
  // Named by parameter (and the offset); bytes only where the editor shows none of them.
  const BlockChanges changes = DescribeChanges(written, back);
  // The written block went in first, so `before` is what was written and `after` what came back.
  // Entries are joined with commas, for example "byte 12 wrote 0A read 0B", and the parameters
  // come ahead of the bytes.
  std::string list;
  for (const ParameterChange& p : changes.parameters) {
    list += (list.empty() ? "" : ", ") + ParameterLabel(p.name) + " wrote " +
            std::to_string(p.before) + " read " + std::to_string(p.after);
  }
  for (const ByteChange& b : UnshownBytes(changes, written)) {
    list += (list.empty() ? "" : ", ") + ("byte " + std::to_string(b.index) + " wrote " +
                                          Hex2(b.before) + " read " + Hex2(b.after));
  }
  // Throws without comparing for itself whether the blocks differ, so the caller must have found a
  // difference before calling.
  throw CliError(kExitDevice,
                 "verify failed: the block read back differs from what was written: " + list,
                 kCodeVerify, "program again; if it persists the device does not store its block");
}

namespace {

// The program sequence with the changes `modify` makes to the block just read, then the verify;
// shared by program and set.
int ProgramAndVerify(CliContext& ctx, std::optional<std::int32_t> id,
                     const std::function<void(ParameterBlock&)>& modify, bool verify,
                     const char* operation) {
  DeviceBus& bus = ctx.Bus();
  // A detected ID is confirmed before anything uses it.
  const std::int32_t device = ctx.DeviceId(id);
  // `modify` is handed on rather than applied here, because the block it changes is read inside
  // the sequence. Anything a file or a KEY=VALUE pair leaves out can therefore keep the value the
  // device holds at that moment.
  const ProgramOutcome outcome =
      ProgramSequence(bus, device, modify, ctx.write_hook, operation, true);
  // A read-back failure has its own report, naming the step. The lines below count on DeviceFailed
  // not returning, since they use the blocks in outcome.rmw.
  if (outcome.failed_at == ProgramStep::kReadBack) {
    ctx.DeviceFailed(std::string("the ") + ProgramStepName(outcome.failed_at));
  }
  // Must come before FinishBlockWrite: a true result means the dry-run report is already out and
  // there is no write to finish. The parameters shown are those of the planned block, taken from
  // rmw.written.
  if (EmitDryRun(ctx, outcome.id, outcome.rmw, operation,
                 json{{"parameters", ParametersJson(ShownValues(outcome.rmw.written))}})) {
    return kExitOk;
  }
  const std::string warning = FinishBlockWrite(ctx, outcome.id, outcome.rmw, operation, verify);
  // A write whose answer was lost was checked by its read-back already.
  const bool verified = verify || !warning.empty();
  const ParameterValues shown = ShownValues(outcome.rmw.written);
  json j{{"id", outcome.id},
         {"parameters", ParametersJson(shown)},
         {"verified", verified},
         {"block", TraceHex(Bytes(outcome.rmw.written.begin(), outcome.rmw.written.end()))}};
  // The warning goes both into the JSON and to err, so it reaches a reader of either output form.
  // The command still counts as done, with exit status 0.
  if (!warning.empty()) {
    j["warning"] = warning;
    ctx.err << "tunedeck-cli: warning: " << warning << '\n';
  }
  // What the write changed, as restore lists it.
  const BlockChanges changes = DescribeChanges(outcome.rmw.read, outcome.rmw.written);
  j["changes"] = ChangesJson(changes);
  // The heading is the operation in capitals, so "program" on ID 4 gives "PROGRAM OK (ID 4,
  // verified)". The lambda takes unsigned char because toupper is undefined for negative values
  // other than EOF, which a plain char could hold.
  std::string name = operation;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ctx.Emit(j, name + " " + Paint("OK", Tone::kOk, ctx.Colour()) + " (ID " +
                  std::to_string(outcome.id) + (verify ? ", verified" : "") + ")\n" +
                  ChangesText(changes, &outcome.rmw.read));
  return kExitOk;
}

}  // namespace

// Uses neither ctx.Bus nor ctx.DeviceId, so the list can be had with no servo connected. Having no
// options, the handler needs no shared argument storage.
void AddPortsCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  CLI::App* sub = app.add_subcommand(
      "ports", "list the serial devices: path, by-id name, driver, USB id and serial, openable");
  table.emplace_back(sub, [&ctx] {
    json list = json::array();
    // One row a port under a header, each column as wide as its widest cell.
    std::vector<std::array<std::string, 6>> rows{
        {"PORT", "BY-ID", "DRIVER", "USB", "SERIAL", "OPEN"}};
    for (const SerialPortInfo& p : ListSerialPorts()) {
      // Braced pairs that start with a string become one JSON object with these seven keys. The
      // raw strings go in, so a missing driver is "" here and a dash in the table.
      list.push_back({{"path", p.path},
                      {"by_id", p.by_id},
                      {"driver", p.driver},
                      {"usb", p.usb_id},
                      {"serial", p.serial},
                      {"openable", p.access.Ok()},
                      {"reason", p.access.reason}});
      const auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
      // The last cell holds either "openable" or the reason it is not, so the table needs one
      // column where the JSON has two keys.
      rows.push_back({p.path, or_dash(p.by_id), or_dash(p.driver), or_dash(p.usb_id),
                      or_dash(p.serial),
                      p.access.Ok() ? std::string("openable") : p.access.reason});
    }
    // The braces start the widths at zero. The header is among the rows measured, so a column is
    // at least as wide as its title even when its cells hold a dash.
    std::array<std::size_t, 6> width{};
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        width[c] = std::max(width[c], row[c].size());
      }
    }
    std::string text;
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        // Pads to the column width plus a gap of two: in a column 12 wide, "PORT" gets 10 spaces.
        // The subtraction cannot wrap because the width is the maximum over these same rows. The
        // last column gets no padding, so lines have no trailing blanks.
        line += row[c] + (c + 1 < row.size() ? std::string(width[c] - row[c].size() + 2, ' ') : "");
      }
      text += line + "\n";
    }
    // Without ports the text would be a lone header row, so a sentence replaces it. The JSON keeps
    // an empty "ports" array, and finding nothing is not an error.
    if (list.empty()) {
      text = "no serial devices found\n";
    }
    ctx.Emit(json{{"ports", list}}, text);
    return kExitOk;
  });
}

void AddIdCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  CLI::App* sub = app.add_subcommand(
      "id", "detect the ID of the single device on the line, or write a new one with --set");
  // A shared pointer to an optional: `*set` tells whether --set was given and `**set` is the
  // number. Both parser and handler need it after this function has returned, so a plain local
  // would dangle.
  auto set = std::make_shared<std::optional<std::int32_t>>();
  auto dry_run = std::make_shared<bool>(false);
  sub->add_option("--set", *set, "write this ID (0..31) and confirm the device answers as it")
      ->check(CLI::Range(0, kMaxId));
  // Makes --dry-run without --set a parse error, since plain detection writes nothing that could
  // be held back.
  AddDryRunFlag(sub, *dry_run)->needs(sub->get_option("--set"));
  sub->footer(
      "Every ID 0..31 is asked first (a silent one twice), and the ID is read or written only "
      "when exactly one servo answers and the ID read agrees; before a write the line is also "
      "listened to for a servo that answers late. A servo that answers nothing at all cannot "
      "be seen by any of this: disconnect every servo but the one to renumber.");
  table.emplace_back(sub, [&ctx, set, dry_run] {
    DeviceBus& bus = ctx.Bus();
    if (!*set) {
      // The same check as before any use of a detected ID: one servo, confirmed.
      const std::int32_t found = ctx.LoneId(LoneUse::kIdRead);
      ctx.Emit(json{{"id", found}}, "ID " + std::to_string(found) + "\n");
      return kExitOk;
    }
    // The ID write reaches every servo on the line, and answers given at the same moment look
    // like one: the whole bus is asked, and the write goes out only to a servo alone.
    const std::int32_t found = ctx.LoneId(LoneUse::kIdWrite);
    // Dereferencing is valid here because the branch without --set has returned.
    const std::int32_t id = **set;
    const std::string change =
        found == id ? "  no change\n"
                    : "  ID " + std::to_string(found) + " -> " + std::to_string(id) + "\n";
    // The ID is no block byte: the change listing's shape, with ID as its one parameter.
    json changes{{"parameters", json::array()}, {"bytes", json::array()}};
    // With equal IDs both lists stay empty, and the text says "no change". The write further down
    // still goes out in that case unless this is a dry run.
    if (found != id) {
      changes["parameters"].push_back({{"name", "ID"}, {"before", found}, {"after", id}});
    }
    // The line has been questioned by now, so `found` is the real present ID even in a dry run;
    // what is left out is the write.
    if (*dry_run) {
      ctx.Emit(json{{"id", found}, {"dry_run", true}, {"written", false}, {"changes", changes}},
               "ID dry run (ID " + std::to_string(found) + "): nothing written\n" + change);
      return kExitOk;
    }
    // The census after the write confirms it, or tells what the servo holds when its answer
    // was lost.
    const ConfirmedIdWrite w = WriteIdConfirmed(bus, found, id);
    // Two failures share this message: no answer came, or the bus did not confirm the new ID.
    // Holds() supplies the text on what the servo has now, and the advice to run the command again
    // is added only for kStillOld.
    if (!w.Ok()) {
      throw CliError(kExitDevice,
                     std::string("the ID write ") +
                         (w.AnswerLost() ? "got no answer" : "was not confirmed by the bus") +
                         ": " + w.Holds(found, id) +
                         (w.end == IdWriteEnd::kStillOld ? "; run id --set again" : ""),
                     kCodeDevice, DoctorHint(ctx.GivenPort()));
    }
    // A lost answer and Ok() can hold together: the reply was missed, but the bus then confirmed
    // the ID. That is a success with a warning, so the result below is still emitted with exit
    // status 0.
    if (w.AnswerLost()) {
      ctx.err << "tunedeck-cli: warning: the ID write's answer was lost, but the bus answers as "
                 "asked: "
              << w.Holds(found, id) << '\n';
    }
    ctx.Emit(json{{"id", id}, {"before", found}, {"written", true}, {"changes", changes}},
             "ID " + std::to_string(id) + " written\n" + change);
    return kExitOk;
  });
}

void AddReadCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string output;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "read",
      "read the parameter block (two reads that agree): the 14 parameters, the stored offset, "
      "the raw block");
  AddIdOption(sub, args->id);
  sub->add_option("-o,--output", args->output, "also write the values to a .VXP parameter file")
      ->type_name("FILE");
  table.emplace_back(sub, [&ctx, args] {
    // A file that cannot be written is a usage error, found before the bus is touched.
    if (!args->output.empty()) {
      // Two checks are made up front, because a bad path found after the read would waste the bus
      // traffic. OutputFileProblem looks at the path, and building an IniFile shows whether its
      // constructor throws on this file. The probe is dropped at once, and a new object does the
      // writing later.
      if (const auto bad = OutputFileProblem(args->output)) {
        throw CliError(kExitUsage, "-o " + *bad);
      }
      try {
        IniFile probe(args->output);
      } catch (const IniFileError& e) {
        throw CliError(kExitUsage, "-o " + args->output + ": " + e.what());
      }
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    // Shown or kept only when two reads agree, as every write reads it.
    const ShownBlock read = ReadShownBlock(ctx.Bus(), id);
    // Has to come before the block or its values are used: the file, the JSON and the text below
    // all assume that the two reads agreed.
    ThrowUnlessSound(ctx, read.read);
    const ParameterBlock& block = read.read.block;
    const ParameterValues& shown = read.values;
    if (!args->output.empty()) {
      IniFile ini(args->output);
      WriteParameterFile(ini, shown);
      // The write can still fail here although the path passed the earlier checks. The throw comes
      // before Emit, so no values are printed in that case, and kCodeFile tells this apart from a
      // servo problem under the same exit status.
      if (!ini.TryUpdateFile()) {
        throw CliError(
            kExitDevice,
            "cannot write " + args->output + ": check that its folder exists and can be written",
            kCodeFile);
      }
    }
    const std::string hex = TraceHex(Bytes(block.begin(), block.end()));
    json j{
        {"id", id}, {"parameters", ParametersJson(shown)}, {"offset", read.offset}, {"block", hex}};
    // The "file" key is present only when -o was given, so a reader of the JSON must treat it as
    // optional.
    if (!args->output.empty()) {
      j["file"] = args->output;
    }
    ctx.Emit(j, "ID      " + std::to_string(id) + "\n" + ParametersText(shown) + "OFFSET  " +
                    std::to_string(read.offset) + "\nBLOCK   " + hex + "\n");
    return kExitOk;
  });
}

void AddProgramCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string file;
    std::optional<std::int32_t> id;
    bool no_verify = false;
    bool lenient = false;
    bool partial = false;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "program", "write the values of a .VXP file (read-modify-write), then verify");
  sub->add_option("FILE", args->file, "the .VXP parameter file")->required();
  AddIdOption(sub, args->id);
  sub->add_flag("--no-verify", args->no_verify, "do not read the block back to compare");
  // Kept in a variable so that --partial can exclude it. The two flags settle missing keys in
  // opposite ways, one by defaults and the other by the device's own values, so they cannot be
  // combined.
  CLI::Option* lenient =
      sub->add_flag("--lenient", args->lenient,
                    "read the file as the window does: writes the window's defaults for missing "
                    "keys and holds values to their ranges, listing each key it changed");
  sub->add_flag("--partial", args->partial,
                "a file with only some keys: set those and keep the device's values for the "
                "rest")
      ->excludes(lenient);
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args] {
    // Runs ahead of everything else in the handler, so the context knows it is a dry run before
    // ctx.Bus() is first called. The set and offset handlers keep the same order.
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    struct stat st {};
    // A missing path and anything that is not a regular file, such as a folder, are refused before
    // parsing. The order of the two tests matters, as st has meaning only when stat succeeded.
    if (::stat(args->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw CliError(kExitUsage, "no such parameter file: " + args->file);
    }
    try {
      if (args->lenient) {
        const IniFile ini(args->file);
        // Values are held to the editor's ranges first, and LenientChanges then compares the
        // result with the file to list what differs. Those lines are notices on err and do not
        // stop the write, unlike the problems of the strict path.
        const ParameterValues values = ClampToEditorRanges(ReadParameterFile(ini));
        for (const std::string& change : LenientChanges(ini, values)) {
          ctx.err << args->file << ": " << change << '\n';
        }
        return ProgramAndVerify(ctx, args->id, EncodeValues(values), !args->no_verify, "program");
      }
      // Problems come back as a list rather than as an exception, so a user sees them together in
      // one run. A single one is enough to keep the file from being sent.
      const ParameterFileWrite file = ReadParameterFileForWrite(args->file, args->partial);
      if (!file.problems.empty()) {
        for (const FileProblem& problem : file.problems) {
          ctx.err << problem.Text() << '\n';
        }
        // A file that only lacks keys is most likely meant to change just those it has.
        const std::string hint =
            args->partial ? std::string()
            : file.only_keys_missing
                ? "`program --partial " + args->file +
                      "` sets only the keys it has and keeps the device's values for the rest"
                : "`program --lenient " + args->file +
                      "` reads it as the window does (the window's defaults for missing keys, "
                      "values held to their ranges)";
        // Closes the list printed above with a count, for example "nothing sent: 2 problems in
        // a.VXP". The hint is empty under --partial, as neither suggested command would fit there.
        throw CliError(kExitUsage,
                       "nothing sent: " + ProblemCount(file.problems.size()) + " in " + args->file,
                       kCodeUsage, hint);
      }
      // ChangeParameters takes the file's entries, while the lenient branch passes a full set of
      // values to EncodeValues. This difference is what lets a partial file leave other parameters
      // alone.
      return ProgramAndVerify(ctx, args->id, ChangeParameters(file.entries), !args->no_verify,
                              "program");
    } catch (const IniFileError& e) {
      // The try block also spans the device work, but it catches IniFileError alone, so a CliError
      // from the bus passes through with its own status and hint.
      throw CliError(kExitUsage, std::string("cannot read the parameter file: ") + e.what());
    }
  });
}

void AddSetCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::vector<std::string> pairs;
    std::optional<std::int32_t> id;
    bool no_verify = false;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "set",
      "change parameters by their .VXP key names (STR1=80 REVERSE=1; UPLIM and LWLIM name "
      "LIM_L and LIM_R too), then verify");
  sub->add_option("KEY=VALUE", args->pairs, "parameters to change")->required();
  AddIdOption(sub, args->id);
  sub->add_flag("--no-verify", args->no_verify, "do not read the block back to compare");
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args] {
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    // Checked before the bus is touched: a typo changes nothing.
    std::vector<ParameterEntry> changes;
    for (const std::string& pair : args->pairs) {
      const std::size_t eq = pair.find('=');
      // Splits at the first equals sign. Without one, `eq` is npos and the key is the entire text;
      // the check below refuses that before `eq + 1` is used, where npos would wrap to 0 and turn
      // the whole argument into the value.
      const std::string key = pair.substr(0, eq);
      const ParameterKeyInfo* info = FindParameterKey(key);
      std::string names;
      for (const ParameterKeyInfo& k : kParameterKeys) {
        names += (names.empty() ? "" : " ") + std::string(k.name);
      }
      if (eq == std::string::npos || info == nullptr) {
        throw CliError(kExitUsage, "not KEY=VALUE with a parameter key: " + pair + " (keys: " +
                                       names + "; UPLIM and LWLIM name LIM_L and LIM_R too)");
      }
      std::int32_t value = 0;
      if (const auto bad = CheckKeyValue(*info, pair.substr(eq + 1), value)) {
        // The message is chosen by the ending of CheckKeyValue's text, so rewording "not a whole
        // number" there would change what is shown here. Other problems, such as a value out of
        // range, are passed on as they are.
        throw CliError(kExitUsage,
                       (bad->ends_with("not a whole number") ? "not a number: " + pair : *bad) +
                           "; nothing sent");
      }
      // Compares keys, not spellings, so two names that resolve to the same parameter also count
      // as given twice. Refusing is better than letting the order of the arguments decide which
      // value wins.
      for (const ParameterEntry& earlier : changes) {
        if (earlier.key == info->key) {
          throw CliError(kExitUsage,
                         std::string(info->name) + " given twice: " + pair + "; nothing sent");
        }
      }
      changes.push_back({info->key, value});
    }
    // The changes go over the very block read just before the write.
    return ProgramAndVerify(ctx, args->id, ChangeParameters(changes), !args->no_verify, "set");
  });
}

namespace {

// A whole number as typed; CliError 2 otherwise.
std::int32_t TypedNumber(const std::string& text) {
  // Parses twice with different fallbacks to tell a failure from a number. "80" gives 80 both
  // times and passes; "abc" gives INT32_MIN, then INT32_MAX, and the mismatch refuses it. A single
  // fallback could not be told from the same number typed on purpose.
  const std::int32_t typed = ParseNumber(text, INT32_MIN);
  if (typed != ParseNumber(text, INT32_MAX)) {
    throw CliError(kExitUsage, "not a number: " + text);
  }
  return typed;
}

// stretch and speed: one live value to the device.
void AddLiveCommand(CLI::App& app, CliContext& ctx, CommandTable& table, const char* name,
                    const char* help, const char* value_name,
                    LiveOutcome (*send)(DeviceBus&, std::int32_t, std::int32_t),
                    std::optional<std::string> (*check)(std::int32_t)) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string value;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(name, help);
  sub->add_option(value_name, args->value, "the value (refused outside the device's range)")
      ->required();
  AddIdOption(sub, args->id);
  // The name is captured as a bare pointer, so it must point to text that lives as long as the
  // table; the callers here pass string literals. The two function pointers are copied.
  table.emplace_back(sub, [&ctx, args, name, send, check] {
    const std::int32_t typed = TypedNumber(args->value);
    if (const auto bad = check(typed)) {
      throw CliError(kExitUsage, *bad + "; nothing sent");
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    // The send functions take an index, not a servo ID, hence the conversion; the report below
    // goes back to the ID. It also prints sent.value, the value the outcome carries, rather than
    // the typed one.
    const LiveOutcome sent = send(ctx.Bus(), IndexForId(id), typed);
    if (!sent.ok) {
      ctx.DeviceFailed(std::string("the ") + name + " write");
    }
    ctx.Emit(json{{"id", id}, {name, sent.value}}, std::string(name) + " " +
                                                       std::to_string(sent.value) + " sent to ID " +
                                                       std::to_string(id) + "\n");
    return kExitOk;
  });
}

}  // namespace

void AddMoveCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string value;
    bool beyond_limits = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "move",
      "send a target position (3500..11500, steps of 10) within the servo's LIM_R..LIM_L, read "
      "from the servo first");
  sub->add_option("POSITION", args->value, "the value (refused outside the device's range)")
      ->required();
  AddIdOption(sub, args->id);
  sub->add_flag("--beyond-limits", args->beyond_limits,
                "send it even outside the servo's limits, which are then not read (a servo on "
                "the bench)");
  sub->footer(
      "Exit status: 0 sent and answered; 1 no answer, or the limits could not be read soundly "
      "(nothing sent); 2 a value outside 3500..11500 or the servo's limits, or a problem in the "
      "command line (nothing sent); 3 the port cannot be opened.");
  table.emplace_back(sub, [&ctx, args] {
    const std::int32_t typed = TypedNumber(args->value);
    // Checks the device's overall range without the bus. The servo's own limits need a read, so
    // they are checked afterwards inside MoveWithinLimits.
    if (const auto bad = PositionProblem(typed)) {
      throw CliError(kExitUsage, *bad + "; nothing sent");
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    DeviceBus& bus = ctx.Bus();
    // The book is new for this one move, so no limits are carried over from an earlier command,
    // and a change made by set in between is seen.
    LimitBook book;
    const MoveOutcome moved = MoveWithinLimits(bus, book, id, typed, args->beyond_limits);
    switch (moved.result) {
      case MoveResult::kOutside:
        throw CliError(kExitUsage, moved.problem, kCodeOutsideLimits,
                       "move within them, or change the servo's limits (tunedeck-cli set); "
                       "--beyond-limits sends it anyway");
      case MoveResult::kLimitsUnread:
        // Splits an unread limit by cause: reads that came back but would not settle get their own
        // text below, while the rest is reported as a device failure.
        if (!moved.read.unstable) {
          ctx.DeviceFailed("the read of ID " + std::to_string(id) + "'s limits");
        }
        throw CliError(kExitDevice,
                       "the limits of ID " + std::to_string(id) +
                           " could not be read: " + moved.problem + "; nothing sent",
                       kCodeDevice, DoctorHint(ctx.GivenPort()));
      case MoveResult::kNoAnswer:
        // There is no break because DeviceFailed is not expected to return. If it did, control
        // would fall into kSent and report a move that got no answer as sent.
        ctx.DeviceFailed("the move write");
      case MoveResult::kSent:
        break;
    }
    json j{{"id", id}, {"move", moved.sent}, {"beyond_limits", args->beyond_limits}};
    // Null stands for limits that were not read, as with --beyond-limits. LIM_R is the lower end
    // and LIM_L the upper.
    j["limits"] = moved.limits
                      ? json{{"LIM_R", moved.limits->lower}, {"LIM_L", moved.limits->upper}}
                      : json(nullptr);
    ctx.Emit(j, "move " + std::to_string(moved.sent) + " sent to ID " + std::to_string(id) + "\n");
    return kExitOk;
  });
}

void AddStretchCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // `check` asks for.
  AddLiveCommand(app, ctx, table, "stretch", "set the live stretch (1..127)", "VALUE",
                 &WriteStretch,
                 [](std::int32_t v) { return RangeProblem("stretch", v, ranges::kStretch); });
}

void AddSpeedCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  // The range check uses ranges::kStretch for speed too, so a change to that constant moves both
  // commands, and both help texts name its ends.
  AddLiveCommand(app, ctx, table, "speed", "set the live speed (1..127)", "VALUE", &WriteSpeed,
                 [](std::int32_t v) { return RangeProblem("speed", v, ranges::kStretch); });
}

void AddFreeCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  auto id = std::make_shared<std::optional<std::int32_t>>();
  CLI::App* sub = app.add_subcommand("free", "switch the device to free mode (limp)");
  AddIdOption(sub, *id);
  table.emplace_back(sub, [&ctx, id] {
    const std::int32_t device = ctx.DeviceId(*id);
    // One exchange does both jobs: the free frame switches the servo to limp and its answer
    // carries the position. There is no separate write whose success could be checked first.
    const SoundPosition read = ReadSoundPosition(ctx.Bus(), device);
    if (read.result == PositionReadResult::kNoAnswer) {
      ctx.DeviceFailed("the free frame");
    }
    // Here the servo did answer but its readings were not sound, so the free frame may have taken
    // effect. The error says so, because someone may be relying on the joint to hold.
    if (!read.Ok()) {
      throw CliError(kExitDevice, UnsoundPositionText(device) + "; it may be limp",
                     kCodeUnsoundPosition, DoctorHint(ctx.GivenPort()));
    }
    // Gives the position twice: converted by MoveBarPosition, and raw as it was read.
    ctx.Emit(json{{"id", device},
                  {"free", true},
                  {"position", MoveBarPosition(read.position)},
                  {"raw", read.position}},
             "free, position " + std::to_string(MoveBarPosition(read.position)) + "\n");
    return kExitOk;
  });
}

void AddWatchCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::optional<std::string> ids;
    std::int32_t count = 0;
    std::int32_t interval = 100;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "watch",
      "free mode (the joints go limp), then print the position every MS ms (K lines or until "
      "Ctrl-C); with --ids one line per round: the time and each ID's position");
  CLI::Option* id = AddIdOption(sub, args->id);
  sub->add_option("--ids", args->ids, "watch these IDs in turn: 1,4,9 or 3-5,9")
      ->type_name("RANGE")
      ->excludes(id);
  sub->add_option("--count", args->count, "stop after K lines (default: until Ctrl-C)")
      ->check(CLI::Range(0, INT32_MAX))
      ->type_name("K");
  sub->add_option("--interval", args->interval, "ms between two polls (default 100)")
      ->check(CLI::Range(1, 3'600'000))
      ->type_name("MS");
  sub->footer(
      "Each position is read soundly: free frames until two readings agree, and within what the "
      "joint can travel since the line before. One that is not shows as ? (with --json null, and "
      "\"unreadable\" says why), and the watch goes on. Exit status: 0 the lines printed, or "
      "stopped by Ctrl-C; 1 a joint did not answer (asked twice); 2 a problem in the command "
      "line; 3 the port cannot be opened.");
  table.emplace_back(sub, [&ctx, args] {
    std::vector<std::int32_t> ids;
    if (args->ids) {
      // IDs given with --ids are taken as listed and no detection is run. Without the option, ids
      // gets one entry, either the --id value or the detected servo.
      ids = IdsOption(*args->ids);
    } else {
      ids.push_back(ctx.DeviceId(args->id));
    }
    // Held for its lifetime, since the loop asks the static Stopped() and not this object. It
    // stands before the first free frame, so a Ctrl-C during the first round is also seen.
    const StopSignals signals;
    // The first free frame drops the torque: a standing robot must be held before it goes.
    ctx.err << "tunedeck-cli: " << LimpWarning(ids) << '\n' << std::flush;
    using Clock = std::chrono::steady_clock;
    // The schedule runs on the steady clock, so setting the system time does not stretch or
    // shorten a wait. The printed time comes from the system clock instead.
    auto next = Clock::now();
    // Lives outside the loop because a reading is judged against the one from the line before; a
    // new object in each round would lose that history.
    PositionWatch watch;
    for (std::int32_t line = 0; !StopSignals::Stopped() && (args->count == 0 || line < args->count);
         ++line) {
      // Each poll is the free frame, as the window's FREE timer sends it, until two readings
      // agree. An unsound reading shows as "?" with its reason, and the watch goes on; a joint
      // that does not answer at all ends it.
      json positions = json::array();
      std::string text;
      json only;
      for (const std::int32_t watched : ids) {
        const WatchedPosition seen = watch.Read(ctx.Bus(), watched);
        // One silent joint ends the watch for the whole list. Positions already gathered in this
        // round are not printed, since a line goes out only once its round is complete.
        if (seen.read == PositionReadResult::kNoAnswer) {
          ctx.DeviceFailed("the position poll of ID " + std::to_string(watched));
        }
        // Starts with nulls so that an unreadable joint still has the same keys; a sound reading
        // overwrites them, and "unreadable" is added only in the other case.
        json one{{"id", watched}, {"position", nullptr}, {"raw", nullptr}};
        if (seen.position) {
          one["position"] = MoveBarPosition(*seen.position);
          one["raw"] = *seen.position;
          text += "  " + std::to_string(watched) + ":" +
                  std::to_string(MoveBarPosition(*seen.position));
        } else {
          one["unreadable"] = seen.why;
          text += "  " + std::to_string(watched) + ":?";
          ctx.err << "tunedeck-cli: " << seen.why << '\n' << std::flush;
        }
        positions.push_back(one);
        only = one;
      }
      const auto now = std::chrono::system_clock::now();
      const std::string stamp = LocalTimeText(now);
      // The form follows the option, not the number of IDs: `--ids 4` still prints a "positions"
      // list with one entry, so a script gets the same shape whatever the range holds.
      if (args->ids) {
        ctx.Emit(json{{"time", IsoTime(now)}, {"positions", positions}}, stamp + text + "\n");
      } else {
        json j{{"time", IsoTime(now)}};
        j.update(only);
        // With one servo the ID is cut from the text: "  4:7500" becomes "7500", and an unreadable
        // "  4:?" becomes "?". The JSON is flattened likewise, with the servo's keys placed beside
        // "time".
        ctx.Emit(j, stamp + "  " + text.substr(text.find(':') + 1) + "\n");
      }
      // Adds to the previous deadline, not to the present time, so time spent reading does not add
      // up. At 100 ms, a round of 30 ms waits 70. After one of 250 ms, the next two start without
      // a wait if they are quick, and the old rhythm is back.
      next += std::chrono::milliseconds(args->interval);
      // Short naps, so Ctrl-C ends the watch at once.
      while (!StopSignals::Stopped() && Clock::now() < next &&
             (args->count == 0 || line + 1 < args->count)) {
        // The deadline may pass between the loop test and this subtraction; sleep_for then gets a
        // negative time and returns at once. The type is given to std::min because the clock's
        // duration and milliseconds differ.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(20)));
      }
    }
    return kExitOk;
  });
}

void AddOffsetCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string change;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "offset", "step the stored offset (+N, -N) or write a value (100..210), then verify");
  sub->add_option("CHANGE", args->change, "+N or -N steps (N up to 110), or an offset value")
      ->required();
  AddIdOption(sub, args->id);
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args] {
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    const std::string& change = args->change;
    // The sign alone decides the meaning: "+5" is five steps up, while "5" asks for the value 5.
    const bool step = !change.empty() && (change[0] == '+' || change[0] == '-');
    const std::string digits = step ? change.substr(1) : change;
    const std::int32_t number = ParseNumber(digits, INT32_MIN);
    // Uses the two-fallback test of TypedNumber, then rules out what a step may not hold after its
    // sign: "+" leaves no digits, and "+-5" would carry a second sign that could turn the
    // direction round.
    if (change.empty() || number != ParseNumber(digits, INT32_MAX) ||
        (step && (number < 0 || digits.empty() || digits[0] == '-' || digits[0] == '+'))) {
      throw CliError(kExitUsage, "offset takes +N, -N or a value: " + change);
    }
    OffsetRequest request;
    if (step) {
      // `number` is not negative at this point, and the negation is done in 64 bits to match the
      // step count.
      request.steps = change[0] == '-' ? -std::int64_t{number} : number;
    } else {
      request.value = number;
    }
    // Refused before the bus is touched when no stored offset could take it.
    if (const auto bad = OffsetRequestProblem(request)) {
      throw CliError(kExitUsage, *bad + "; nothing sent");
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    DeviceBus& bus = ctx.Bus();
    // The presses, all at once: the window's step rule applied to the stored offset gives the
    // value, and one read-modify-write stores it.
    const OffsetChange offset = ChangeOffset(bus, IndexForId(id), request, ctx.write_hook);
    const RmwOutcome& rmw = offset.rmw;
    const std::int32_t before = offset.before;
    const std::int32_t value = offset.after;
    // The early check could not know the stored offset, so a step may still lead out of range once
    // it has been read. That is the user's request at fault, hence the usage status although the
    // bus was used.
    if (rmw.result == RmwResult::kRefused && offset.leaves) {
      throw CliError(kExitUsage, *offset.leaves + "; nothing written");
    }
    // A failed read leaves no pair of blocks to compare, so the change list stays empty and the
    // failure is left to the calls below.
    const BlockChanges changes = rmw.result == RmwResult::kReadFailed
                                     ? BlockChanges{}
                                     : DescribeChanges(rmw.read, rmw.written);
    // Covers a request that matches what is already stored: a success with "written" false. It
    // must be handled before FinishBlockWrite, which would otherwise be given a refused result.
    if (rmw.result == RmwResult::kRefused && offset.unchanged) {
      ctx.Emit(json{{"id", id},
                    {"offset", value},
                    {"before", before},
                    {"written", false},
                    {"changes", ChangesJson(changes)}},
               "OFFSET " + Paint("OK", Tone::kOk, ctx.Colour()) + " (ID " + std::to_string(id) +
                   ", nothing to write)\n" + ChangesText(changes, &rmw.read));
      return kExitOk;
    }
    if (EmitDryRun(ctx, id, rmw, "offset", json{{"offset", value}, {"before", before}})) {
      return kExitOk;
    }
    // Verification is fixed to true, as this command has no --no-verify option, so the text below
    // can say "verified" without a condition. It also passes its own pause, kOffsetWritePause,
    // which program and set do not.
    const std::string warning = FinishBlockWrite(ctx, id, rmw, "offset", true, kOffsetWritePause);
    json j{{"id", id},
           {"offset", value},
           {"before", before},
           {"written", true},
           {"changes", ChangesJson(changes)}};
    if (!warning.empty()) {
      j["warning"] = warning;
      ctx.err << "tunedeck-cli: warning: " << warning << '\n';
    }
    // Ends as every write does: the verdict, then what changed (OFFSET 170 -> 172).
    ctx.Emit(j, "OFFSET " + Paint("OK", Tone::kOk, ctx.Colour()) + " (ID " + std::to_string(id) +
                    ", verified)\n" + ChangesText(changes, &rmw.read));
    return kExitOk;
  });
}

// A command exists for the parser only if it is added here, and the help lists them in this order.
// All of them get the same context and table.
void AddCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddPortsCommand(app, ctx, table);
  AddIdCommand(app, ctx, table);
  AddReadCommand(app, ctx, table);
  AddProgramCommand(app, ctx, table);
  AddSetCommand(app, ctx, table);
  AddMoveCommand(app, ctx, table);
  AddStretchCommand(app, ctx, table);
  AddSpeedCommand(app, ctx, table);
  AddFreeCommand(app, ctx, table);
  AddWatchCommand(app, ctx, table);
  AddOffsetCommand(app, ctx, table);
  AddLineCommand(app, ctx, table);
  AddChainCommands(app, ctx, table);
  AddTeachCommand(app, ctx, table);
  AddMotionCommands(app, ctx, table);
  AddSnapshotCommands(app, ctx, table);
  AddDoctorCommand(app, ctx, table);
}

}  // namespace tunedeck
