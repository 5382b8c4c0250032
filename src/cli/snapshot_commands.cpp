#include <climits>
#include <optional>
#include <string>
#include <thread>

#include "cli/block_write.h"
#include "cli/commands.h"
#include "core/device/snapshot.h"
#include "core/device/snapshot_hook.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

SnapshotRecord ReadSnapshotOrFail(const std::string& path) {
  SnapshotRead read = ReadSnapshot(path);
  if (!read.record) {
    throw CliError(kExitUsage, "cannot use the snapshot " + path + ": " + read.error +
                                   " (`tunedeck-cli history` lists the snapshots)");
  }
  return *read.record;
}

json ChangesJson(const BlockChanges& changes) {
  json parameters = json::array();
  for (const ParameterChange& c : changes.parameters) {
    parameters.push_back({{"name", c.name}, {"before", c.before}, {"after", c.after}});
  }
  json bytes = json::array();
  for (const ByteChange& c : changes.bytes) {
    bytes.push_back({{"index", c.index}, {"before", c.before}, {"after", c.after}});
  }
  return {{"parameters", parameters}, {"bytes", bytes}};
}

std::string ChangesText(const BlockChanges& changes) {
  if (changes.Empty()) {
    return "  no difference\n";
  }
  std::string text;
  for (const std::string& line : ChangeLines(changes)) {
    text += "  " + line + "\n";
  }
  return text;
}

void AddHistoryCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::optional<std::int32_t> limit;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "history", "the snapshots of replaced blocks, newest first: time, ID, operation, changes");
  sub->add_option("--id", args->id, "only the snapshots of this device ID")
      ->check(CLI::Range(0, kMaxId));
  sub->add_option("--limit", args->limit, "at most K snapshots, K from 1 (default: all)")
      ->check(CLI::Range(1, INT32_MAX))
      ->type_name("K");
  table.emplace_back(sub, [&ctx, args] {
    const std::string folder = DefaultSnapshotFolder();
    if (folder.empty()) {
      throw CliError(kExitUsage, "no snapshot folder: set HOME or XDG_STATE_HOME");
    }
    const SnapshotList list =
        ListSnapshots(folder, args->id, static_cast<std::size_t>(args->limit.value_or(0)));
    if (!list.error.empty()) {
      throw CliError(kExitDevice, "cannot list " + folder + ": " + list.error);
    }
    for (const std::string& problem : list.problems) {
      ctx.err << "tunedeck-cli: skipped " << problem << '\n';
    }
    json entries = json::array();
    std::string text;
    for (const SnapshotEntry& e : list.snapshots) {
      const SnapshotRecord& r = e.record;
      const BlockChanges changes = DescribeChanges(r.block, r.written);
      const std::string time = FormatSnapshotTime(r.time);
      json j{{"time", time},
             {"id", r.id},
             {"operation", r.operation},
             {"port", r.port},
             {"path", e.path},
             {"summary", ChangeSummary(changes)},
             {"changes", ChangesJson(changes)}};
      entries.push_back(std::move(j));
      text += time + "  ID " + std::to_string(r.id) + "  " + r.operation + "  " +
              ChangeSummary(changes) + "\n    " + e.path + "\n";
    }
    if (list.snapshots.empty()) {
      text = "no snapshots in " + folder + "\n";
    }
    ctx.Emit(json{{"folder", folder}, {"snapshots", entries}}, text);
    return kExitOk;
  });
}

void AddRestoreCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string snapshot;
    std::optional<std::int32_t> id;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "restore",
      "write a snapshot's block back exactly (the offset too), keeping a snapshot of "
      "the block it replaces, then verify");
  sub->add_option("SNAPSHOT", args->snapshot, "the snapshot file (see history)")->required();
  sub->add_option("--id", args->id, "device ID 0..31 (default: detect it with the ID read)")
      ->check(CLI::Range(0, kMaxId));
  table.emplace_back(sub, [&ctx, args] {
    const SnapshotRecord record = ReadSnapshotOrFail(args->snapshot);
    // A byte no device holds, written inside a frame, would read as a frame header.
    if (const std::optional<std::size_t> bad = FirstNonDigitByte(record.block)) {
      throw CliError(kExitUsage, "cannot use the snapshot " + args->snapshot + ": its block byte " +
                                     std::to_string(*bad) +
                                     " is above 0F, which no device holds; nothing sent");
    }
    const std::int32_t id = ctx.DeviceId(args->id);
    DeviceBus& bus = ctx.Bus();
    const RmwOutcome outcome = ReadModifyWrite(
        bus, IndexForId(id), [&record](ParameterBlock& block) { block = record.block; },
        ctx.write_hook, "restore", true);
    // A new offset needs the device's pause before the next frame, as an offset write does.
    const bool new_offset = outcome.result != RmwResult::kReadFailed &&
                            BlockOffset(outcome.read) != BlockOffset(outcome.written);
    const std::string warning =
        FinishBlockWrite(ctx, id, outcome, "restore", true,
                         new_offset ? kOffsetWritePause : std::chrono::milliseconds(0));
    if (!warning.empty()) {
      ctx.err << "tunedeck-cli: warning: " << warning << '\n';
    }
    const BlockChanges changes = DescribeChanges(outcome.read, outcome.written);
    json j{{"id", id},
           {"snapshot", args->snapshot},
           {"verified", true},
           {"changes", ChangesJson(changes)},
           {"block", BlockToHex(outcome.written)}};
    if (!warning.empty()) {
      j["warning"] = warning;
    }
    std::string note;
    if (record.id != id) {
      note = "  (the snapshot was taken from ID " + std::to_string(record.id) + ")\n";
      j["snapshot_id"] = record.id;
    }
    ctx.Emit(j, "RESTORE OK (ID " + std::to_string(id) + ", verified) from " + args->snapshot +
                    "\n" + note + ChangesText(changes));
    return kExitOk;
  });
}

void AddDiffCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string first;
    std::string second;
    std::optional<std::int32_t> id;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "diff", "compare a snapshot's block with another snapshot's or with the device's");
  sub->add_option("SNAPSHOT", args->first, "the snapshot file")->required();
  sub->add_option("SNAPSHOT2", args->second, "the other snapshot (default: the attached device)");
  sub->add_option("--id", args->id,
                  "device ID 0..31 when comparing with the device (default: detect it)")
      ->check(CLI::Range(0, kMaxId));
  table.emplace_back(sub, [&ctx, args] {
    const SnapshotRecord first = ReadSnapshotOrFail(args->first);
    ParameterBlock other{};
    std::string other_name;
    json j{{"from", args->first}};
    if (!args->second.empty()) {
      other = ReadSnapshotOrFail(args->second).block;
      other_name = args->second;
      j["to"] = args->second;
    } else {
      const std::int32_t id = ctx.DeviceId(args->id);
      const std::optional<ParameterBlock> block = ReadBlock(ctx.Bus(), IndexForId(id));
      if (!block) {
        ctx.DeviceFailed("the block read");
      }
      other = *block;
      other_name = "ID " + std::to_string(id) + " on " + ctx.PortPath();
      j["to"] = "device";
      j["id"] = id;
    }
    const BlockChanges changes = DescribeChanges(first.block, other);
    j["same"] = changes.Empty();
    j["changes"] = ChangesJson(changes);
    ctx.Emit(j, args->first + " -> " + other_name + "\n" + ChangesText(changes));
    return kExitOk;
  });
}

}  // namespace

void AddSnapshotCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  app.add_flag("--no-snapshot", ctx.options.no_snapshot,
               "write blocks without keeping a snapshot of the block each write replaces");
  SnapshotHookOptions options;
  options.refuse_on_failure = true;
  options.on_saved = [&ctx](const std::string& path) { ctx.snapshots.push_back(path); };
  options.on_failure = [](const std::string& error) {
    // Thrown before the write goes out: the device keeps its block, and the user learns why.
    throw CliError(kExitDevice, "nothing written: the block this write replaces cannot be kept (" +
                                    error +
                                    "). Make the snapshot folder writable, or give --no-snapshot "
                                    "to write without a snapshot");
  };
  ctx.write_hook = [hook = MakeSnapshotHook(options), &ctx](const PendingBlockWrite& write) {
    return ctx.options.no_snapshot || hook(write);
  };
  AddHistoryCommand(app, ctx, table);
  AddRestoreCommand(app, ctx, table);
  AddDiffCommand(app, ctx, table);
}

}  // namespace tunedeck
