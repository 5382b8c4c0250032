/*
 * Registers the history, restore and diff commands and installs the hook that saves a block before
 * a write replaces it. Each command binds its options to a shared Args and appends a callback to
 * the command table; snapshot files are read and the device is addressed in those callbacks.
 * Restore turns a file into a record, checks its block, writes it through ReadModifyWrite with the
 * hook and then reports. Diff brings both sides to a DiffSide and lets CompareSides choose how
 * finely they can be compared. The callbacks hold ctx by reference, so it has to outlive the
 * table.
 */
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/block_write.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "core/chain/backup.h"
#include "core/history/snapshot.h"
#include "core/history/snapshot_hook.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// `path` as given, or a bare file name in the snapshot folder.
std::string FindSnapshotFile(const std::string& path) {
  // The error_code overloads keep a filesystem error from throwing; it then counts as "not found"
  // and the path comes back as given, for the caller to report.
  std::error_code ec;
  // A file in the current directory wins over one of the same name in the snapshot folder. A path
  // with a slash is never looked up there, so ./a.ini means only the local file.
  if (path.find('/') == std::string::npos && !std::filesystem::exists(path, ec)) {
    const std::string folder = DefaultSnapshotFolder();
    // The two strings are joined without a separator, so the folder text has to end in a slash.
    if (!folder.empty() && std::filesystem::exists(folder + path, ec)) {
      return folder + path;
    }
  }
  return path;
}

// Returns a parsed record or throws CliError with the usage exit code, so callers need no check of
// their own. Messages name the path as typed while the file is not found, and the resolved path
// once it is.
SnapshotRecord ReadSnapshotOrFail(const std::string& given) {
  const std::string path = FindSnapshotFile(given);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw CliError(kExitUsage, "cannot use the snapshot " + given +
                                   ": no such file (`tunedeck-cli history` lists the snapshots)");
  }
  // An empty file gets its own message here instead of whatever parse error ReadSnapshot would
  // give. When the size cannot be read, the test fails and ReadSnapshot reports the problem.
  if (std::filesystem::file_size(path, ec) == 0 && !ec) {
    throw CliError(kExitUsage, "cannot use the snapshot " + path + ": empty file; nothing sent");
  }
  SnapshotRead read = ReadSnapshot(path);
  if (!read.record) {
    throw CliError(kExitUsage, "cannot use the snapshot " + path + ": " + read.error +
                                   " (`tunedeck-cli history` lists the snapshots)");
  }
  return *read.record;
}

void AddHistoryCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::optional<std::int32_t> limit;
  };
  // The options write into this object during parsing, after this function has returned. The
  // callback's copy of the shared pointer keeps it alive until the command has run.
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
    // Without --limit the count passed is 0, which stands for all snapshots; a user cannot give 0,
    // because the option accepts only values from 1.
    const SnapshotList list =
        ListSnapshots(folder, args->id, static_cast<std::size_t>(args->limit.value_or(0)));
    if (!list.error.empty()) {
      throw CliError(kExitDevice, "cannot list " + folder + ": " + list.error);
    }
    // Snapshots that cannot be used are named on the error stream and the rest are still listed,
    // so one damaged file neither hides the others nor changes the exit code.
    for (const std::string& problem : list.problems) {
      ctx.err << "tunedeck-cli: skipped " << problem << '\n';
    }
    json entries = json::array();
    std::string text;
    for (const SnapshotEntry& e : list.snapshots) {
      const SnapshotRecord& r = e.record;
      // The record holds both the replaced block and the one written over it, so the changes run
      // from old to new without asking the device.
      const BlockChanges changes = DescribeChanges(r.block, r.written);
      const std::string time = FormatSnapshotTime(r.time);
      json j{{"time", IsoTime(r.time)},
             {"id", r.id},
             {"operation", r.operation},
             {"port", r.port},
             {"snapshot", e.path},
             {"summary", ChangeSummary(changes)},
             {"changes", ChangesJson(changes)}};
      entries.push_back(std::move(j));
      text += time + "  ID " + std::to_string(r.id) + "  " + r.operation + "  " +
              ChangeSummary(changes) + "\n    " + e.path + "\n";
    }
    // Having no snapshots is a normal result: the JSON carries an empty array and the exit code
    // stays kExitOk.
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
    std::vector<std::int32_t> only;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "restore",
      "write a snapshot's block back exactly (the offset too), keeping a snapshot of "
      "the block it replaces, then verify");
  sub->add_option("SNAPSHOT", args->snapshot,
                  "the snapshot file (see history), or a robot backup: every servo in it")
      ->required();
  auto* id = sub->add_option("--id", args->id,
                             "write to this device ID (default: the ID the snapshot was taken "
                             "from)")
                 ->check(CLI::Range(0, kMaxId));
  sub->add_option("--only", args->only, "with a robot backup: only these IDs")
      ->check(CLI::Range(0, kMaxId))
      ->excludes(id)
      ->type_name("N");
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args] {
    // Comes before the robot branch, so a robot restore and a single one both run with the dry run
    // already in force.
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    if (IsRobotBackup(args->snapshot)) {
      return RestoreRobot(ctx, args->snapshot, args->only);
    }
    if (!args->only.empty()) {
      throw CliError(kExitUsage, "--only takes a robot backup; " + args->snapshot + " is none");
    }
    // The file is read and its block checked before ctx.DeviceId and ctx.Bus are called, which is
    // what makes "nothing sent" in the messages true.
    const SnapshotRecord record = ReadSnapshotOrFail(args->snapshot);
    // A byte no device holds, written inside a frame, would read as a frame header.
    if (const std::optional<std::size_t> bad = FirstNonDigitByte(record.block)) {
      throw CliError(kExitUsage, "cannot use the snapshot " + args->snapshot + ": its block byte " +
                                     std::to_string(*bad) +
                                     " is above 0F, which no device holds; nothing sent");
    }
    // The snapshot knows whose block it holds: on a robot's chain that is the servo meant.
    const std::int32_t id = ctx.DeviceId(args->id.value_or(record.id));
    DeviceBus& bus = ctx.Bus();
    // The callback ignores the block just read and replaces all of it. The read still matters: it
    // supplies outcome.read, the "before" side of the offset test and of the change listing.
    const RmwOutcome outcome = ReadModifyWrite(
        bus, IndexForId(id), [&record](ParameterBlock& block) { block = record.block; },
        ctx.write_hook, "restore", true);
    if (EmitDryRun(ctx, id, outcome, "restore",
                   json{{"snapshot", FindSnapshotFile(args->snapshot)}})) {
      return kExitOk;
    }
    // A new offset needs the device's pause before the next frame, as an offset write does.
    const bool new_offset = outcome.result != RmwResult::kReadFailed &&
                            BlockOffset(outcome.read) != BlockOffset(outcome.written);
    // After kReadFailed there is no block to compare, so new_offset tests the result first and
    // stays false. Nothing below looks at outcome.result again: the "verified" in the report rests
    // on this call not returning after a failed write.
    const std::string warning =
        FinishBlockWrite(ctx, id, outcome, "restore", true,
                         new_offset ? kOffsetWritePause : std::chrono::milliseconds(0));
    if (!warning.empty()) {
      ctx.err << "tunedeck-cli: warning: " << warning << '\n';
    }
    const BlockChanges changes = DescribeChanges(outcome.read, outcome.written);
    json j{{"id", id},
           {"snapshot", FindSnapshotFile(args->snapshot)},
           {"verified", true},
           {"changes", ChangesJson(changes)},
           {"block", BlockToHex(outcome.written)}};
    // The warning has already gone to the error stream; it is repeated in the JSON so that a
    // script reading only the report sees it too.
    if (!warning.empty()) {
      j["warning"] = warning;
    }
    std::string note;
    // Only --id can make the two differ. Restoring a snapshot of ID 3 with --id 5 writes to 5, and
    // the report names 3 as the source.
    if (record.id != id) {
      note = "  (the snapshot was taken from ID " + std::to_string(record.id) + ")\n";
      j["snapshot_id"] = record.id;
    }
    // Passing outcome.read limits the byte lines to those no decoded value shows; the JSON above
    // still has every changed byte.
    ctx.Emit(j, "RESTORE " + Paint("OK", Tone::kOk, ctx.Colour()) + " (ID " + std::to_string(id) +
                    ", verified) from " + args->snapshot + "\n" + note +
                    ChangesText(changes, &outcome.read));
    return kExitOk;
  });
}

// One side of a diff: a snapshot (its block), a plain parameter file (the fourteen values), or
// the device (its block).
struct DiffSide {
  std::string name;
  ParameterValues values;               // as the editor shows them
  std::optional<ParameterBlock> block;  // bytes and offset, where the side has them
  std::optional<std::int32_t> id;       // the ID a snapshot was taken from
};

// Accepts either kind of file and tells them apart by section, not by file name. The snapshot
// section is tested first, so a file with both sections is read as a snapshot and keeps its block.
DiffSide ReadDiffSide(const std::string& given) {
  const std::string path = FindSnapshotFile(given);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw CliError(kExitUsage, "no such file: " + given +
                                   " (neither here nor in the snapshot folder; `tunedeck-cli "
                                   "history` lists the snapshots)");
  }
  try {
    const IniFile ini(path);
    if (ini.SectionExists(kSnapshotSection)) {
      // Reads the file a second time, through the same checks restore uses. The path is already
      // resolved, so the lookup inside returns it unchanged.
      const SnapshotRecord record = ReadSnapshotOrFail(path);
      return {path, ShownValues(record.block), record.block, record.id};
    }
    if (!ini.SectionExists(kParameterSection)) {
      throw CliError(kExitUsage, "cannot use " + given +
                                     ": neither a snapshot nor a .VXP "
                                     "parameter file (no [" +
                                     std::string(kParameterSection) + "] section)");
    }
    // A parameter file has no block and no ID: CompareSides then compares values only, and the
    // diff command cannot take a default device ID from it. The values are clamped just as
    // ShownValues clamps a block's, so both kinds of side are on the same scale.
    return {path, ClampToEditorRanges(ReadParameterFile(ini)), std::nullopt, std::nullopt};
  } catch (const IniFileError& e) {
    throw CliError(kExitUsage, "cannot read " + given + ": " + e.what());
  }
}

// The fourteen parameters; the offset and the bytes too when both sides have a block.
BlockChanges CompareSides(const DiffSide& a, const DiffSide& b) {
  // Two blocks are compared directly, not through the clamped values, so differences that clamping
  // would hide still count.
  if (a.block && b.block) {
    return DescribeChanges(*a.block, *b.block);
  }
  // With one block or none, the byte list stays empty. A snapshot that differs from a .VXP file
  // only in a reserved byte is therefore reported as the same.
  BlockChanges changes;
  for (const ParameterKeyInfo& info : kParameterKeys) {
    const std::int32_t va = ParameterEntryValue(a.values, info.key);
    const std::int32_t vb = ParameterEntryValue(b.values, info.key);
    if (va != vb) {
      changes.parameters.push_back({std::string(info.name), va, vb});
    }
  }
  return changes;
}

void AddDiffCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string first;
    std::string second;
    std::optional<std::int32_t> id;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "diff",
      "compare a snapshot or .VXP file with another or with the device; exit 0 when they are "
      "the same, 1 when they differ; a robot backup with every servo on the bus");
  sub->add_option("FILE", args->first,
                  "a snapshot (a bare name is looked up in the snapshot folder) or a .VXP file")
      ->required();
  sub->add_option("FILE2", args->second, "the other side (default: the attached device)");
  sub->add_option("--id", args->id,
                  "the device ID to compare with (default: a snapshot's own ID; for a .VXP file "
                  "the one servo on the line)")
      ->check(CLI::Range(0, kMaxId));
  table.emplace_back(sub, [&ctx, args] {
    // A robot backup already names its servos, so a second file or an --id is refused instead of
    // being ignored.
    if (IsRobotBackup(args->first)) {
      if (!args->second.empty() || args->id) {
        throw CliError(kExitUsage,
                       "a robot backup is compared with every servo on the bus: "
                       "give it alone");
      }
      return DiffRobot(ctx, args->first);
    }
    const DiffSide first = ReadDiffSide(args->first);
    DiffSide other;
    json j{{"from", first.name}};
    if (!args->second.empty()) {
      other = ReadDiffSide(args->second);
      j["to"] = other.name;
    } else {
      // A snapshot is compared with the servo it was taken from unless --id names another.
      const std::int32_t id = ctx.DeviceId(args->id ? args->id : first.id);
      const ShownBlock read = ReadShownBlock(ctx.Bus(), id);
      // Has to come before the block is used: it throws on a bad read, so a failed read is never
      // compared and reported as a difference.
      ThrowUnlessSound(ctx, read.read);
      other = {"ID " + std::to_string(id) + " on " + ctx.PortPath(), read.values, read.read.block,
               std::nullopt};
      j["to"] = "device";
      j["id"] = id;
    }
    const BlockChanges changes = CompareSides(first, other);
    const bool same = changes.parameters.empty() && changes.bytes.empty();
    j["same"] = same;
    j["changes"] = ChangesJson(changes);
    // No `before` block is passed, so the text lists every changed byte, even those a parameter
    // line already explains. Emit and the return get the same exit code and have to stay in step.
    ctx.Emit(j, first.name + " -> " + other.name + "\n" + ChangesText(changes, nullptr),
             same ? kExitOk : kExitDevice);
    return same ? kExitOk : kExitDevice;
  });
}

}  // namespace

void AddSnapshotCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  app.add_flag("--no-snapshot", ctx.options.no_snapshot,
               "write blocks without keeping a snapshot of the block each write replaces");
  SnapshotHookOptions options;
  options.refuse_on_failure = true;
  // Each saved path is appended here; a command can compare the list's size before and after a
  // write to learn which snapshot belongs to it, as teach does.
  options.on_saved = [&ctx](const std::string& path) { ctx.snapshots.push_back(path); };
  options.on_failure = [](const std::string& error) {
    // Thrown before the write goes out: the device keeps its block, and the user learns why.
    throw CliError(kExitDevice,
                   "nothing written: the block this write replaces cannot be kept (" + error +
                       "). Make the snapshot folder writable, or give --no-snapshot "
                       "to write without a snapshot",
                   kCodeSnapshot);
  };
  // Returning true lets the write go ahead. The flag is read at each write because this runs
  // before the command line is parsed; copying its value here would miss --no-snapshot. When it is
  // set, the hook is not called and no snapshot is taken.
  ctx.write_hook = [hook = MakeSnapshotHook(options), &ctx](const PendingBlockWrite& write) {
    return ctx.options.no_snapshot || hook(write);
  };
  AddHistoryCommand(app, ctx, table);
  AddRestoreCommand(app, ctx, table);
  AddDiffCommand(app, ctx, table);
}

}  // namespace tunedeck
