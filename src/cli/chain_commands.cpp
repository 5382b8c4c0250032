// The whole robot on one bus: scan.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/chain/scan.h"
#include "core/device/snapshot.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// Empty: every ID.
std::vector<std::int32_t> IdsOrFail(const std::optional<std::string>& range) {
  if (!range) {
    return {};
  }
  std::string error;
  std::optional<std::vector<std::int32_t>> ids = ParseIdRange(*range, error);
  if (!ids) {
    throw CliError(kExitUsage, "--ids: " + error);
  }
  return *ids;
}

std::string RangeText(const std::vector<std::int32_t>& ids) {
  if (ids.empty()) {
    return "0-31";
  }
  std::string text;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) {
      ++j;
    }
    text += (text.empty() ? "" : ",") + std::to_string(ids[i]) +
            (j > i ? "-" + std::to_string(ids[j]) : "");
    i = j + 1;
  }
  return text;
}

ParameterValues StoredValues(const ParameterBlock& block) {
  return ClampToEditorRanges(DecodeParameterValues(block));
}

json BlockJson(const ParameterBlock& block) {
  json parameters = json::object();
  const ParameterValues v = StoredValues(block);
  for (const ParameterKeyInfo& info : kParameterKeys) {
    parameters[std::string(info.name)] = ParameterEntryValue(v, info.key);
  }
  return {{"parameters", parameters}, {"offset", BlockOffset(block)}, {"block", BlockToHex(block)}};
}

std::string BlockText(const ParameterBlock& block) {
  const ParameterValues v = StoredValues(block);
  std::string text = "    ";
  for (const ParameterKeyInfo& info : kParameterKeys) {
    text += std::string(info.name) + "=" + std::to_string(ParameterEntryValue(v, info.key)) + " ";
  }
  return text + "OFFSET=" + std::to_string(BlockOffset(block)) + "\n";
}

// The scan's time-out: the answer wait in ms (fractions allowed), or the default.
std::chrono::microseconds AnswerWait(const std::optional<double>& ms) {
  return ms ? std::chrono::microseconds(static_cast<std::int64_t>(*ms * 1000.0))
            : std::chrono::microseconds(0);
}

void AddScanCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::string> ids;
    std::optional<double> timeout;
    bool blocks = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "scan",
      "which IDs answer on this bus, each with its live stretch and speed (changes nothing on "
      "the devices); two devices sharing an ID are flagged");
  sub->add_option("--ids", args->ids, "the IDs to ask: 0-31 (default), 1,4,9 or 3-5,9")
      ->type_name("RANGE");
  sub->add_flag("--blocks", args->blocks, "also read each servo's parameters and offset");
  sub->add_option("--timeout", args->timeout,
                  "how long an answer may take to begin after the echo, in ms (default: a few "
                  "character times plus the adapter's latency)")
      ->check(CLI::Range(0.1, 1000.0))
      ->type_name("MS");
  table.emplace_back(sub, [&ctx, args] {
    ScanOptions options;
    options.ids = IdsOrFail(args->ids);
    options.blocks = args->blocks;
    options.answer_wait = AnswerWait(args->timeout);
    DeviceBus& bus = ctx.Bus();
    const ScanResult result = ScanBus(bus, options);
    const std::string asked = RangeText(options.ids);
    if (result.line_problem) {
      throw CliError(kExitDevice, "the scan stopped at ID " + std::to_string(result.failed_id) +
                                      " on " + ctx.PortPath() + ": " +
                                      FindingCodeName(*result.line_problem) +
                                      ". Run `tunedeck-cli doctor` to find out why");
    }
    if (result.Empty()) {
      throw CliError(kExitDevice, "no servo answered on " + ctx.PortPath() + " (IDs " + asked +
                                      "). " + EmptyBusAdvice());
    }
    json servos = json::array();
    json shared = json::array();
    std::string text = "ID  STRETCH  SPEED\n";
    std::string warnings;
    std::size_t lone = 0;
    for (const ScanFinding& f : result.found) {
      if (f.shared) {
        shared.push_back({{"id", f.id}, {"why", f.why}, {"advice", SharedIdAdvice(f.id)}});
        char line[64];
        std::snprintf(line, sizeof line, "%2d  ?        ?      two devices may share ID %d\n", f.id,
                      f.id);
        text += line;
        warnings += "two devices may share ID " + std::to_string(f.id) + ": " + f.why + ".\n  " +
                    SharedIdAdvice(f.id) + "\n";
        continue;
      }
      ++lone;
      json s{{"id", f.id}, {"stretch", f.stretch}, {"speed", f.speed}};
      char line[64];
      std::snprintf(line, sizeof line, "%2d  %7d  %5d\n", f.id, f.stretch, f.speed);
      text += line;
      if (args->blocks) {
        if (f.block) {
          s.update(BlockJson(*f.block));
          text += BlockText(*f.block);
        } else {
          s["block_error"] = f.block_error;
          text += "    " + f.block_error + "\n";
        }
      }
      servos.push_back(std::move(s));
    }
    text += warnings;
    text += std::to_string(lone) + (lone == 1 ? " servo" : " servos") + " on " + ctx.PortPath() +
            " (IDs " + asked + " asked in " +
            std::to_string((result.elapsed.count() + 500) / 1000) + " ms)\n";
    ctx.Emit(json{{"port", ctx.PortPath()},
                  {"ids", asked},
                  {"servos", servos},
                  {"shared", shared},
                  {"answer_wait_us", result.answer_wait.count()},
                  {"elapsed_ms", result.elapsed.count() / 1000.0}},
             text);
    const bool block_missing =
        args->blocks && std::any_of(result.found.begin(), result.found.end(),
                                    [](const auto& f) { return !f.shared && !f.block; });
    return shared.empty() && !block_missing ? kExitOk : kExitDevice;
  });
}

}  // namespace

void AddChainCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddScanCommand(app, ctx, table);
}

}  // namespace tunedeck
