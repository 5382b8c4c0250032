#include "cli/commands.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "cli/line_command.h"
#include "core/device/port_list.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

void AddIdOption(CLI::App* sub, std::optional<std::int32_t>& id) {
  sub->add_option("--id", id, "device ID 0..31 (default: detect it with the ID read)")
      ->check(CLI::Range(0, kMaxId));
}

ParameterEntries EntriesOf(const ParameterValues& v) {
  ParameterEntries entries{};
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    entries[i] = {kParameterKeys[i].key, ParameterEntryValue(v, kParameterKeys[i].key)};
  }
  return entries;
}

std::string Hex2(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// What the window's editor shows for a block.
ParameterValues ShownValues(const ParameterBlock& block) {
  return ClampToEditorRanges(DecodeParameterValues(block));
}

json ParametersJson(const ParameterValues& v) {
  json out = json::object();
  for (const ParameterKeyInfo& info : kParameterKeys) {
    out[std::string(info.name)] = ParameterEntryValue(v, info.key);
  }
  return out;
}

std::string ParametersText(const ParameterValues& v) {
  std::ostringstream text;
  for (const ParameterKeyInfo& info : kParameterKeys) {
    text << std::string(info.name) << std::string(8 - info.name.size(), ' ')
         << ParameterEntryValue(v, info.key) << '\n';
  }
  return text.str();
}

}  // namespace

// Reads the block back after a write and names every byte that did not stay as written.
void VerifyBlock(CliContext& ctx, std::int32_t id, const ParameterBlock& written) {
  const std::optional<ParameterBlock> back = ReadBlock(ctx.Bus(), IndexForId(id));
  if (!back) {
    ctx.DeviceFailed("the block read for the verify");
  }
  const std::vector<BlockDifference> diffs = CompareBlocks(written, *back);
  if (diffs.empty()) {
    return;
  }
  std::string list;
  for (const BlockDifference& d : diffs) {
    if (!list.empty()) {
      list += ", ";
    }
    list += "byte " + std::to_string(d.index) + " wrote " + Hex2(d.wrote) + " read " + Hex2(d.read);
  }
  throw CliError(kExitDevice, "verify failed: " + std::to_string(diffs.size()) +
                                  " byte(s) of the block differ from what was written: " + list +
                                  ". Program again; if it persists the device does not store "
                                  "its block");
}

namespace {

// The program sequence with the values `modify` puts in, then the verify; shared by program and
// set.
int ProgramAndVerify(CliContext& ctx, std::optional<std::int32_t> id, const ParameterValues& values,
                     bool verify, const char* operation) {
  DeviceBus& bus = ctx.Bus();
  const ProgramOutcome outcome =
      ProgramSequence(bus, id, EncodeValues(values), ctx.write_hook, operation);
  if (outcome.failed_at == ProgramStep::kRefused) {
    throw CliError(kExitDevice, std::string(operation) + ": the block write was refused");
  }
  if (!outcome.Ok()) {
    ctx.DeviceFailed(std::string("the ") + ProgramStepName(outcome.failed_at));
  }
  if (verify) {
    VerifyBlock(ctx, outcome.id, outcome.rmw.written);
  }
  const ParameterValues shown = ShownValues(outcome.rmw.written);
  json j{{"id", outcome.id},
         {"parameters", ParametersJson(shown)},
         {"verified", verify},
         {"block", TraceHex(Bytes(outcome.rmw.written.begin(), outcome.rmw.written.end()))}};
  ctx.Emit(j,
           "PROGRAM OK (ID " + std::to_string(outcome.id) + (verify ? ", verified" : "") + ")\n");
  return kExitOk;
}

std::string LocalStamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof stamp - n, ".%06ld", static_cast<long>(micros % 1'000'000));
  return stamp;
}

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
  g_interrupted = true;
}

}  // namespace

void AddPortsCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  CLI::App* sub = app.add_subcommand(
      "ports", "list the serial devices: path, by-id name, driver, USB id and serial, openable");
  table.emplace_back(sub, [&ctx] {
    json list = json::array();
    std::string text;
    for (const SerialPortInfo& p : ListSerialPorts()) {
      list.push_back({{"path", p.path},
                      {"by_id", p.by_id},
                      {"driver", p.driver},
                      {"usb", p.usb_id},
                      {"serial", p.serial},
                      {"openable", p.access.Ok()},
                      {"reason", p.access.reason}});
      const auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
      text += p.path + "  " + or_dash(p.by_id) + "  " + or_dash(p.driver) + "  " +
              or_dash(p.usb_id) + "  " + or_dash(p.serial) + "  " +
              (p.access.Ok() ? std::string("openable") : p.access.reason) + "\n";
    }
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
  auto set = std::make_shared<std::optional<std::int32_t>>();
  sub->add_option("--set", *set, "write this ID (0..31) and confirm the device answers as it")
      ->check(CLI::Range(0, kMaxId));
  table.emplace_back(sub, [&ctx, set] {
    DeviceBus& bus = ctx.Bus();
    if (*set) {
      const std::int32_t id = **set;
      switch (WriteId(bus, IndexForId(id))) {
        case IdWriteResult::kOk:
          break;
        case IdWriteResult::kNoAnswer:
          ctx.DeviceFailed("the ID write");
        case IdWriteResult::kNotConfirmed:
          throw CliError(kExitDevice,
                         "the ID write was answered, but not with the ID sent; "
                         "make sure only one device is on the line");
      }
      const std::optional<std::int32_t> now = DetectId(bus);
      if (!now) {
        ctx.DeviceFailed("the ID read after the write");
      }
      if (*now != id) {
        throw CliError(kExitDevice, "the device still answers as ID " + std::to_string(*now) +
                                        " after writing ID " + std::to_string(id));
      }
      ctx.Emit(json{{"id", id}, {"written", true}}, "ID " + std::to_string(id) + " written\n");
      return kExitOk;
    }
    const std::int32_t id = ctx.DeviceId(std::nullopt);
    ctx.Emit(json{{"id", id}}, "ID " + std::to_string(id) + "\n");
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
      "read", "read the parameter block: the 14 parameters, the stored offset, the raw block");
  AddIdOption(sub, args->id);
  sub->add_option("-o,--output", args->output, "also write the values to a .VXP parameter file")
      ->type_name("FILE");
  table.emplace_back(sub, [&ctx, args] {
    const std::int32_t id = ctx.DeviceId(args->id);
    const std::optional<ParameterBlock> block = ReadBlock(ctx.Bus(), IndexForId(id));
    if (!block) {
      ctx.DeviceFailed("the block read");
    }
    const ParameterValues shown = ShownValues(*block);
    if (!args->output.empty()) {
      IniFile ini(args->output);
      WriteParameterFile(ini, shown);
      if (!ini.TryUpdateFile()) {
        throw CliError(kExitDevice, "cannot write " + args->output +
                                        ": check that its folder exists and can be written");
      }
    }
    const std::string hex = TraceHex(Bytes(block->begin(), block->end()));
    json j{{"id", id},
           {"parameters", ParametersJson(shown)},
           {"offset", BlockOffset(*block)},
           {"block", hex}};
    if (!args->output.empty()) {
      j["file"] = args->output;
    }
    ctx.Emit(j, "ID      " + std::to_string(id) + "\n" + ParametersText(shown) + "OFFSET  " +
                    std::to_string(BlockOffset(*block)) + "\nBLOCK   " + hex + "\n");
    return kExitOk;
  });
}

void AddProgramCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string file;
    std::optional<std::int32_t> id;
    bool no_verify = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "program", "write the values of a .VXP file (read-modify-write), then verify");
  sub->add_option("FILE", args->file, "the .VXP parameter file")->required();
  AddIdOption(sub, args->id);
  sub->add_flag("--no-verify", args->no_verify, "do not read the block back to compare");
  table.emplace_back(sub, [&ctx, args] {
    struct stat st {};
    if (::stat(args->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw CliError(kExitUsage, "no such parameter file: " + args->file);
    }
    ParameterValues values;
    try {
      values = ClampToEditorRanges(ReadParameterFile(IniFile(args->file)));
    } catch (const IniFileError& e) {
      throw CliError(kExitUsage, std::string("cannot read the parameter file: ") + e.what());
    }
    return ProgramAndVerify(ctx, args->id, values, !args->no_verify, "program");
  });
}

void AddSetCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::vector<std::string> pairs;
    std::optional<std::int32_t> id;
    bool no_verify = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "set", "change parameters by their .VXP key names (STR1=80 REVERSE=1), then verify");
  sub->add_option("KEY=VALUE", args->pairs, "parameters to change")->required();
  AddIdOption(sub, args->id);
  sub->add_flag("--no-verify", args->no_verify, "do not read the block back to compare");
  table.emplace_back(sub, [&ctx, args] {
    // Checked before the bus is touched: a typo changes nothing.
    std::vector<ParameterEntry> changes;
    for (const std::string& pair : args->pairs) {
      const std::size_t eq = pair.find('=');
      const std::string key = pair.substr(0, eq);
      const ParameterKeyInfo* info = nullptr;
      for (const ParameterKeyInfo& k : kParameterKeys) {
        if (key.size() == k.name.size() &&
            std::equal(key.begin(), key.end(), k.name.begin(), [](char a, char b) {
              return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
          info = &k;
        }
      }
      std::string names;
      for (const ParameterKeyInfo& k : kParameterKeys) {
        names += (names.empty() ? "" : " ") + std::string(k.name);
      }
      if (eq == std::string::npos || info == nullptr) {
        throw CliError(kExitUsage,
                       "not KEY=VALUE with a parameter key: " + pair + " (keys: " + names + ")");
      }
      const std::string text = pair.substr(eq + 1);
      const std::int32_t value = ParseNumber(text, INT32_MIN);
      if (value != ParseNumber(text, INT32_MAX)) {
        throw CliError(kExitUsage, "not a number: " + pair);
      }
      changes.push_back({info->key, value});
    }
    DeviceBus& bus = ctx.Bus();
    const std::int32_t id = ctx.DeviceId(args->id);
    // The device's own values, as the window would show them after READ, with the changes over
    // them in the order given.
    const std::optional<ParameterBlock> block = ReadBlock(bus, IndexForId(id));
    if (!block) {
      ctx.DeviceFailed("the block read");
    }
    ParameterValues values = ShownValues(*block);
    for (const ParameterEntry& change : changes) {
      ParameterEntries entries = EntriesOf(values);
      for (ParameterEntry& e : entries) {
        if (e.key == change.key) {
          e.value = change.value;
        }
      }
      values = ClampToEditorRanges(ToParameterValues(entries, values));
    }
    return ProgramAndVerify(ctx, id, values, !args->no_verify, "set");
  });
}

namespace {

// move, stretch and speed: one live value to the device.
void AddLiveCommand(CLI::App& app, CliContext& ctx, CommandTable& table, const char* name,
                    const char* help, const char* value_name,
                    LiveOutcome (*send)(DeviceBus&, std::int32_t, std::int32_t)) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string value;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(name, help);
  sub->add_option(value_name, args->value, "the value (held to the window's range)")->required();
  AddIdOption(sub, args->id);
  table.emplace_back(sub, [&ctx, args, name, send] {
    const std::int32_t typed = ParseNumber(args->value, INT32_MIN);
    if (typed != ParseNumber(args->value, INT32_MAX)) {
      throw CliError(kExitUsage, std::string("not a number: ") + args->value);
    }
    const std::int32_t id = ctx.DeviceId(args->id);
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
  AddLiveCommand(app, ctx, table, "move", "send a target position (3500..11500, steps of 10)",
                 "POSITION", &SendPosition);
}

void AddStretchCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddLiveCommand(app, ctx, table, "stretch", "set the live stretch (1..127)", "VALUE",
                 &WriteStretch);
}

void AddSpeedCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddLiveCommand(app, ctx, table, "speed", "set the live speed (1..127)", "VALUE", &WriteSpeed);
}

void AddFreeCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  auto id = std::make_shared<std::optional<std::int32_t>>();
  CLI::App* sub = app.add_subcommand("free", "switch the device to free mode (limp)");
  AddIdOption(sub, *id);
  table.emplace_back(sub, [&ctx, id] {
    const std::int32_t device = ctx.DeviceId(*id);
    const std::optional<std::int32_t> position = ReadPosition(ctx.Bus(), IndexForId(device));
    if (!position) {
      ctx.DeviceFailed("the free frame");
    }
    ctx.Emit(json{{"id", device},
                  {"free", true},
                  {"position", MoveBarPosition(*position)},
                  {"raw", *position}},
             "free, position " + std::to_string(MoveBarPosition(*position)) + "\n");
    return kExitOk;
  });
}

void AddWatchCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::int32_t count = 0;
    std::int32_t interval = 100;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "watch", "free mode, then print the position every MS ms (K lines or until Ctrl-C)");
  AddIdOption(sub, args->id);
  sub->add_option("--count", args->count, "stop after K lines (default: until Ctrl-C)")
      ->check(CLI::Range(0, INT32_MAX))
      ->type_name("K");
  sub->add_option("--interval", args->interval, "ms between two polls (default 100)")
      ->check(CLI::Range(1, 3'600'000))
      ->type_name("MS");
  table.emplace_back(sub, [&ctx, args] {
    const std::int32_t id = ctx.DeviceId(args->id);
    g_interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    struct sigaction old_int {
    }, old_term{};
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    struct Restore {
      struct sigaction i, t;
      ~Restore() {
        sigaction(SIGINT, &i, nullptr);
        sigaction(SIGTERM, &t, nullptr);
      }
    } restore{old_int, old_term};
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (std::int32_t line = 0; !g_interrupted && (args->count == 0 || line < args->count);
         ++line) {
      // Each poll is the free frame, as the window's FREE timer sends it.
      const std::optional<std::int32_t> position = ReadPosition(ctx.Bus(), IndexForId(id));
      if (!position) {
        ctx.DeviceFailed("the position poll");
      }
      const std::string stamp = LocalStamp();
      const std::int32_t shown = MoveBarPosition(*position);
      ctx.Emit(json{{"time", stamp}, {"id", id}, {"position", shown}, {"raw", *position}},
               stamp + "  " + std::to_string(shown) + "\n");
      next += std::chrono::milliseconds(args->interval);
      // Short naps, so Ctrl-C ends the watch at once.
      while (!g_interrupted && Clock::now() < next &&
             (args->count == 0 || line + 1 < args->count)) {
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
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "offset", "step the stored offset (+N, -N) or write a value (held to 100..210)");
  sub->add_option("CHANGE", args->change, "+N or -N steps, or an offset value")->required();
  AddIdOption(sub, args->id);
  table.emplace_back(sub, [&ctx, args] {
    const std::string& change = args->change;
    const bool step = !change.empty() && (change[0] == '+' || change[0] == '-');
    const std::int32_t number = ParseNumber(step ? change.substr(1) : change, INT32_MIN);
    if (change.empty() || number != ParseNumber(step ? change.substr(1) : change, INT32_MAX) ||
        (step && (number < 0 || change.size() < 2 || change[1] == '-' || change[1] == '+'))) {
      throw CliError(kExitUsage, "offset takes +N, -N or a value: " + change);
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    DeviceBus& bus = ctx.Bus();
    OffsetOutcome outcome;
    std::int32_t before = 0;
    if (step) {
      // Each step is one press of the window's button: read, step by one, write.
      for (std::int32_t i = 0; i < number; ++i) {
        outcome = StepOffset(bus, IndexForId(id), change[0] == '+', ctx.write_hook);
        if (i == 0) {
          before = outcome.stored;
        }
        if (!outcome.Ok()) {
          break;
        }
      }
      if (number == 0) {
        const auto block = ReadBlock(bus, IndexForId(id));
        if (!block) {
          ctx.DeviceFailed("the block read");
        }
        outcome.rmw.result = RmwResult::kOk;
        outcome.stored = outcome.value = before = BlockOffset(*block);
      }
    } else {
      outcome = WriteOffset(bus, IndexForId(id), number, ctx.write_hook);
      before = outcome.stored;
    }
    if (outcome.rmw.result == RmwResult::kRefused) {
      throw CliError(kExitDevice, "offset: the block write was refused");
    }
    if (!outcome.Ok()) {
      ctx.DeviceFailed(std::string("the offset ") + (outcome.rmw.result == RmwResult::kReadFailed
                                                         ? "block read"
                                                         : "block write"));
    }
    ctx.Emit(json{{"id", id}, {"offset", outcome.value}, {"before", before}},
             "offset " + std::to_string(outcome.value) + " (was " + std::to_string(before) + ")\n");
    return kExitOk;
  });
}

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
  AddTeachCommand(app, ctx, table);
  AddChainCommands(app, ctx, table);
  AddSnapshotCommands(app, ctx, table);
  AddDoctorCommand(app, ctx, table);
}

}  // namespace tunedeck
