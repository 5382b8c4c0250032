// The whole robot on one bus: scan, robot backups (restore and diff take them too), a
// replacement servo.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/chain/backup.h"
#include "core/chain/replace.h"
#include "core/device/scan.h"
#include "core/history/snapshot.h"
#include "core/ini/output_file.h"
#include "core/ini/parameter_file.h"
#include "core/line/profile.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// Empty: every ID.
std::vector<std::int32_t> IdsOrFail(const std::optional<std::string>& range) {
  // A missing option becomes the empty list; a given one goes through IdsOption, which throws
  // CliError 2 on text it cannot parse.
  return range ? IdsOption(*range) : std::vector<std::int32_t>{};
}

// Turns a list back into the --ids notation by joining runs of consecutive IDs: 1,2,3,7 gives
// "1-3,7". The empty list stands for the whole bus and reads "0-31". Runs are looked for between
// neighbours, so an unsorted list keeps its order: 3,1,2 gives "3,1-2".
std::string RangeText(const std::vector<std::int32_t>& ids) {
  if (ids.empty()) {
    return "0-31";
  }
  std::string text;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    // Leaves j on the last ID of the run that begins at i; the bound is tested first so that ids[j
    // + 1] stays inside the vector.
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) {
      ++j;
    }
    text += (text.empty() ? "" : ",") + std::to_string(ids[i]) +
            (j > i ? "-" + std::to_string(ids[j]) : "");
    // Goes on behind the run, so an ID already covered by a dash is not printed again.
    i = j + 1;
  }
  return text;
}

// The JSON and the text view both take their values through here, so the two agree. These are the
// values after the clamp and may differ from the raw bytes, which BlockJson adds as hex.
ParameterValues StoredValues(const ParameterBlock& block) {
  return ClampToEditorRanges(DecodeParameterValues(block));
}

// Scan merges this object into a servo's entry with update(), which overwrites equal keys: a key
// added here must not be id, stretch or speed.
json BlockJson(const ParameterBlock& block) {
  json parameters = json::object();
  const ParameterValues v = StoredValues(block);
  for (const ParameterKeyInfo& info : kParameterKeys) {
    parameters[std::string(info.name)] = ParameterEntryValue(v, info.key);
  }
  return {{"parameters", parameters}, {"offset", BlockOffset(block)}, {"block", BlockToHex(block)}};
}

// One indented line to stand under the servo's row in the scan table. The offset is read from the
// block itself, not from the clamped values.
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
  // Scales before cutting to whole microseconds, so the fraction survives: 2.5 ms gives 2500, 0.1
  // ms gives 100. Zero stands for the default; a given option cannot produce it, as the commands
  // accept 0.1 and up.
  return ms ? std::chrono::microseconds(static_cast<std::int64_t>(*ms * 1000.0))
            : std::chrono::microseconds(0);
}

// Exits with 0 when no ID looks shared and, with --blocks, the block of each servo found alone was
// read. Otherwise the findings are still printed in full and the status is 1.
void AddScanCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::string> ids;
    std::optional<double> timeout;
    bool blocks = false;
  };
  // CLI11 writes into these fields during the parse, long after this function has returned; the
  // shared pointer in the callback keeps them alive until then.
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
    // Opened before anything else is reported, because PortPath() has no value until Bus() has
    // run.
    DeviceBus& bus = ctx.Bus();
    const ScanResult result = ScanBus(bus, options);
    const std::string asked = RangeText(options.ids);
    // Tested before the empty result: a line with a problem may also find nothing, and "no servo
    // answered" would then point to the wrong cause.
    if (result.line_problem) {
      throw CliError(kExitDevice, result.StopText(ctx.PortPath()) +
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
    // Counts the servos that answered alone, for the closing line; an ID that looks shared is left
    // out.
    std::size_t lone = 0;
    for (const ScanFinding& f : result.found) {
      // A shared ID has no stretch or speed to trust, so it gets question marks in the table and
      // an entry in "shared", and the continue keeps it out of "servos".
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
      // Widths 2, 7 and 5 match the headings ID, STRETCH and SPEED, with two spaces between them
      // as in the heading line.
      std::snprintf(line, sizeof line, "%2d  %7d  %5d\n", f.id, f.stretch, f.speed);
      text += line;
      // A failed block read does not drop the servo: it stays listed with its stretch and speed,
      // and block_error takes the place of the parameters.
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
    // Held back until here so that the advice does not break up the table.
    text += warnings;
    // Bytes no servo asked sends name no servo, but say the line is not as quiet as it looks.
    json stray = json::array();
    for (const StrayBytes& s : result.stray) {
      stray.push_back({{"id", s.id}, {"bytes", s.count}});
    }
    // Goes to the error stream, so that standard output stays a single JSON object under --json;
    // the same bytes are in the "stray" array.
    if (!result.stray.empty()) {
      ctx.err << "tunedeck-cli: warning: " << result.StrayText() << '\n';
    }
    // The elapsed time is in microseconds; adding 500 before the division rounds to the nearest
    // millisecond: 1499 gives 1, 1500 gives 2.
    text += std::to_string(lone) + (lone == 1 ? " servo" : " servos") + " on " + ctx.PortPath() +
            " (IDs " + asked + " asked in " +
            std::to_string((result.elapsed.count() + 500) / 1000) + " ms)\n";
    ctx.Emit(json{{"port", ctx.PortPath()},
                  {"ids", asked},
                  {"servos", servos},
                  {"shared", shared},
                  {"stray", stray},
                  {"answer_wait_ms", result.answer_wait.count() / 1000.0},
                  {"duration_ms", result.elapsed.count() / 1000.0}},
             text);
    // Blocks are missed only if they were asked for. Shared IDs are passed over here because a
    // non-empty "shared" already sets the status.
    const bool block_missing =
        args->blocks && std::any_of(result.found.begin(), result.found.end(),
                                    [](const auto& f) { return !f.shared && !f.block; });
    return shared.empty() && !block_missing ? kExitOk : kExitDevice;
  });
}

// Used by replace, restore and diff below a servo's heading. No change still yields a line, so the
// reader sees that a comparison took place.
std::string ChangesLines(const BlockChanges& changes) {
  if (changes.Empty()) {
    return "    no difference\n";
  }
  std::string text;
  for (const std::string& line : ChangeLines(changes)) {
    text += "    " + line + "\n";
  }
  return text;
}

// FNV-1a over the 58 bytes, as 8 hex digits.
std::string BlockDigest(const ParameterBlock& block) {
  // The order, XOR first and then multiply, is what makes this the 1a variant. The unsigned 32-bit
  // product wraps around, which the hash counts on.
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : block) {
    hash = (hash ^ b) * 16777619u;
  }
  // Eight digits and the closing null. %08x pads with zeros, so digests line up: 0x1a2b prints as
  // 00001a2b.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// Restore and diff both call this before they open the bus, so an unusable file ends the run with
// status 2 and no traffic on the line.
RobotBackup BackupOrFail(const std::string& path) {
  BackupRead read = ReadBackup(path);
  if (!read.backup) {
    throw CliError(kExitUsage, "cannot use the backup " + read.error);
  }
  return *read.backup;
}

// Scans, saves the blocks it could read, then lists what is absent from the file. A partial backup
// is written all the same, marked INCOMPLETE and ended with status 1.
void AddBackupCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::string> ids;
    std::string profile;
    std::string output;
    std::optional<double> timeout;
    bool verbose = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "backup", "read every servo on the bus (or every joint of a profile) whole into one file");
  sub->add_flag("--verbose", args->verbose, "print each servo's whole block in hex");
  // Kept in a variable so that --profile can exclude it: the IDs come from the option or from the
  // profile, not from both.
  auto* ids =
      sub->add_option("--ids", args->ids, "the IDs to look for (default 0-31)")->type_name("RANGE");
  sub->add_option("--profile", args->profile, "the joints of this robot profile")
      ->type_name("PROFILE")
      ->excludes(ids);
  sub->add_option("-o,--output", args->output, "the backup file to write")
      ->type_name("FILE")
      ->required();
  sub->add_option("--timeout", args->timeout, "the scan's answer wait in ms (see scan)")
      ->check(CLI::Range(0.1, 1000.0))
      ->type_name("MS");
  table.emplace_back(sub, [&ctx, args] {
    std::vector<std::int32_t> ids = IdsOrFail(args->ids);
    // A file that cannot be written is found before the bus is read, not after.
    if (const auto bad = OutputFileProblem(args->output)) {
      throw CliError(kExitUsage, "-o " + *bad);
    }
    // One slot per ID, 0 to kMaxId, indexed by the ID itself; the names are needed further down
    // for joints that stayed silent.
    std::vector<std::string> joint_names(kMaxId + 1);
    if (!args->profile.empty()) {
      const ProfileLoad load = LoadProfile(args->profile);
      if (!load.ok()) {
        std::string all;
        for (const std::string& e : load.errors) {
          all += "\n  " + e;
        }
        throw CliError(kExitUsage, "the profile has errors:" + all);
      }
      // --ids cannot be given with a profile, so ids starts empty here and ends up holding the
      // joints alone.
      for (const ProfileJoint& j : load.profile.joints) {
        ids.push_back(j.id);
        joint_names[static_cast<std::size_t>(j.id)] = j.name;
      }
      // Sorting has to come first, since std::unique drops only neighbouring duplicates: 4,1,4
      // becomes 1,4,4 and then 1,4. The ascending order also lets RangeText join runs.
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    // A profile's joints are expected: each gets the whole receive time-out to answer.
    const std::chrono::microseconds wait =
        args->timeout || args->profile.empty() ? AnswerWait(args->timeout) : kWholeTimeOut;
    // A given --timeout decides the wait even with a profile. Without --timeout a profile gets the
    // long wait and a plain scan the default one.
    const BackupTake take = TakeBackup(ctx.Bus(), ids, wait);
    if (take.scan.line_problem) {
      throw CliError(kExitDevice,
                     take.scan.StopText() + ". Run `tunedeck-cli doctor` to find out why");
    }
    // Stops before WriteBackup, so a backup without servos is not written.
    if (take.backup.servos.empty()) {
      throw CliError(kExitDevice, "nothing to back up: no servo answered alone on " +
                                      ctx.PortPath() + " (IDs " + RangeText(ids) + "). " +
                                      EmptyBusAdvice());
    }
    // Written before the problems are gathered, so what was read is on disk whatever the report
    // below says.
    const std::string error = WriteBackup(args->output, take.backup);
    if (!error.empty()) {
      throw CliError(kExitDevice, "cannot write " + args->output + ": " + error);
    }
    std::string text;
    json saved = json::array();
    for (const BackupServo& s : take.backup.servos) {
      saved.push_back(s.id);
      // A short digest tells two blocks apart at a glance; the file holds every byte.
      text += "ID " + std::to_string(s.id) + "  OFFSET " + std::to_string(BlockOffset(s.block)) +
              "  block " + (args->verbose ? BlockToHex(s.block) : BlockDigest(s.block)) + "\n";
    }
    json problems = json::array();
    // A finding without a block is not in the backup, either because two devices may share the ID
    // or because the block read failed; the text says which.
    for (const ScanFinding& f : take.scan.found) {
      if (!f.block) {
        const std::string why =
            f.shared ? "two devices may share ID " + std::to_string(f.id) : f.block_error;
        problems.push_back({{"id", f.id}, {"problem", why}});
        text += "ID " + std::to_string(f.id) + " not backed up: " + why + "\n";
      }
    }
    // Silence is a problem only with a profile, which names the joints that should be there.
    // Without one, the default range 0-31 would report each unused ID.
    if (!args->profile.empty()) {
      for (const std::int32_t id : ids) {
        const bool found = std::any_of(take.scan.found.begin(), take.scan.found.end(),
                                       [&](const ScanFinding& f) { return f.id == id; });
        // A joint that answered but gave no block was reported by the loop above; this one adds
        // only those absent from the scan.
        if (!found) {
          const std::string why = "joint " + joint_names[static_cast<std::size_t>(id)] + " (ID " +
                                  std::to_string(id) + ") did not answer";
          problems.push_back({{"id", id}, {"problem", why}});
          text += why + "\n";
        }
      }
    }
    text += "BACKUP " + std::string(problems.empty() ? "OK" : "INCOMPLETE") + ": " +
            std::to_string(take.backup.servos.size()) + " servos in " + args->output + "\n";
    ctx.Emit(json{{"file", args->output}, {"ids", saved}, {"problems", problems}}, text);
    return problems.empty() ? kExitOk : kExitDevice;
  });
}

// Loads the source, lets ReplaceServo do the work on the bus, then sorts its outcome into three: a
// dry run that got as far as the write, a failure, or a verified replacement.
void AddReplaceCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::int32_t id = 0;
    std::string from;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "replace",
      "set up a replacement servo, alone on the line: the block for that ID from a robot backup "
      "or a snapshot (or a parameter file's values), read back and verified, then the ID");
  sub->add_option("--id", args->id, "the ID of the servo it replaces, 0..31")
      ->check(CLI::Range(0, kMaxId))
      ->required();
  sub->add_option("--from", args->from, "a robot backup, a snapshot or a .VXP parameter file")
      ->type_name("FILE")
      ->required();
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args] {
    // Has to come before ReplaceServo is called, which is given ctx.write_hook: the dry run works
    // through that hook refusing the write.
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    std::string error;
    // Read before the bus is opened, so a file that does not fit this ID ends the run with status
    // 2 and leaves the servo alone.
    const std::optional<ReplaceSource> source = LoadReplaceSource(args->from, args->id, error);
    if (!source) {
      throw CliError(kExitUsage, "cannot use " + error);
    }
    DeviceBus& bus = ctx.Bus();
    // Said before the ID write goes out: a run killed there leaves on the screen which ID
    // the servo may hold.
    const ReplaceOutcome out = ReplaceServo(
        bus, args->id, *source, ctx.write_hook, std::chrono::microseconds(0), args->dry_run,
        [&ctx](const std::string& text) { ctx.err << "tunedeck-cli: " << text << std::endl; });
    const std::string n = std::to_string(args->id);
    // In a dry run the refusal is the expected end. A dry run that failed at another step falls
    // through to the Ok() test and is reported as a failure.
    if (args->dry_run && out.failed_at == ReplaceStep::kRefused) {
      const BlockChanges changes = DescribeChanges(out.rmw.read, out.rmw.written);
      std::string text =
          "REPLACE dry run (ID " + std::to_string(out.found_id) + "): nothing written\n";
      // The ID line appears only if the ID would change: a servo found as 1 to replace 4 shows "ID
      // 1 -> 4".
      if (out.found_id != args->id) {
        text += "  ID " + std::to_string(out.found_id) + " -> " + n + "\n";
      }
      ctx.Emit(json{{"id", args->id},
                    {"was_id", out.found_id},
                    {"from", args->from},
                    {"source", source->kind},
                    {"dry_run", true},
                    {"written", false},
                    {"changes", ChangesJson(changes)}},
               text + ChangesLines(changes));
      return kExitOk;
    }
    if (!out.Ok()) {
      // The core says what the servo holds now and what to run next.
      throw CliError(kExitDevice, out.message);
    }
    // Reached only after Ok() held, so a lost answer is a warning here and not a failure; the
    // command goes on to report success.
    if (out.end == WriteEnd::kWrittenLost) {
      ctx.err << "tunedeck-cli: warning: the block write's answer was lost, but the servo holds "
                 "the block written: written (its answer was lost)\n";
    }
    // Compares the block read at the start with the one written, so the report shows what changed
    // on this servo.
    const BlockChanges changes = DescribeChanges(out.rmw.read, out.rmw.written);
    ctx.Emit(json{{"id", args->id},
                  {"was_id", out.found_id},
                  {"from", args->from},
                  {"source", source->kind},
                  {"verified", true},
                  {"changes", ChangesJson(changes)},
                  {"block", BlockToHex(out.rmw.written)}},
             "REPLACE OK (ID " + std::to_string(out.found_id) + " -> " + n +
                 ", verified) from the " + source->kind + " " + args->from + "\n" +
                 ChangesLines(changes));
    return kExitOk;
  });
}

}  // namespace

// Each call adds a parser command and its table entry, so this must run before the parse. The
// entries hold a reference to ctx, which must live until the chosen one has run.
void AddChainCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddScanCommand(app, ctx, table);
  AddBackupCommand(app, ctx, table);
  AddReplaceCommand(app, ctx, table);
}

// Restores the servos of a backup and reports on each one. The IDs in `only` are all checked
// against the file before the bus is opened, so a mistyped ID stops the run with nothing written.
int RestoreRobot(CliContext& ctx, const std::string& file, const std::vector<std::int32_t>& only) {
  const RobotBackup backup = BackupOrFail(file);
  for (const std::int32_t id : only) {
    if (!backup.Find(id)) {
      throw CliError(kExitUsage, "--only " + std::to_string(id) + ": the backup " + file +
                                     " holds no servo of that ID");
    }
  }
  // The write hook goes along, so under a dry run the writes are refused and come back as
  // kRefused.
  const std::vector<ServoRestore> report = RestoreBackup(ctx.Bus(), backup, only, ctx.write_hook);
  json servos = json::array();
  std::string text = "RESTORE from " + file + "\n";
  bool all = true;
  for (const ServoRestore& r : report) {
    json j{{"id", r.id}, {"result", ServoRestoreResultName(r.result)}};
    std::string line = "ID " + std::to_string(r.id) + ": ";
    switch (r.result) {
      // The braces confine `changes` to this case; without them the later labels would jump past
      // its initialisation, which C++ does not allow.
      case ServoRestoreResult::kRestored: {
        const BlockChanges changes = DescribeChanges(r.rmw.read, r.rmw.written);
        j["changes"] = ChangesJson(changes);
        line += std::string("RESTORE OK (") +
                (r.end == WriteEnd::kWrittenLost ? "written (its answer was lost)" : "verified") +
                ")\n" + ChangesLines(changes);
        break;
      }
      case ServoRestoreResult::kWriteFailed:
        // Its answer was lost; the read-back told which block the servo holds.
        line += r.end == WriteEnd::kNotWritten
                    ? "the block write's answer was lost; the servo still holds its former "
                      "block: not written\n"
                    : "the block write's answer was lost and the block read back is neither the "
                      "one written nor the one before: unknown; compare it with the snapshot\n";
        break;
      case ServoRestoreResult::kReadFailed:
        // Uses the recorded reason if there is one and a general sentence if it is empty, so the
        // line does not start with a bare comma.
        line += (r.rmw.read_problem.empty() ? std::string("the block read failed")
                                            : r.rmw.read_problem) +
                ", not restored (nothing written)\n";
        break;
      case ServoRestoreResult::kSame:
        line += "no difference\n";
        break;
      case ServoRestoreResult::kRefused:
        // Outside a dry run a refusal means this servo was not restored, so the result's name is
        // printed and the break skips the dry-run report.
        if (!ctx.dry_run) {
          line += std::string(ServoRestoreResultName(r.result)) + ", not restored\n";
          break;
        }
        {
          // The dry-run hook refused the write: what it would have changed.
          const BlockChanges changes = DescribeChanges(r.rmw.read, r.rmw.written);
          // Replaces the result name put in when j was built.
          j["result"] = "dry run";
          j["changes"] = ChangesJson(changes);
          line += "dry run: nothing written\n" + ChangesLines(changes);
        }
        break;
      case ServoRestoreResult::kMissing:
        line += "missing from the bus, skipped\n";
        break;
      case ServoRestoreResult::kShared:
        line += "two devices may share this ID, skipped (nothing written). " +
                SharedIdAdvice(r.id) + "\n";
        break;
      case ServoRestoreResult::kVerifyFailed:
        j["differences"] = DifferencesText(r.differences);
        line +=
            "verify failed: " +
            (r.differences.empty() ? std::string("no read-back") : DifferencesText(r.differences)) +
            "\n";
        break;
      default:
        line += std::string(ServoRestoreResultName(r.result)) + ", not restored\n";
        break;
    }
    // One servo that failed makes the whole run fail. A refusal in a dry run counts as success,
    // since refusing is what the dry run is for.
    all = all && (r.Ok() || (ctx.dry_run && r.result == ServoRestoreResult::kRefused));
    servos.push_back(std::move(j));
    text += line;
  }
  // restored_all stays false in a dry run even when the exit status is 0, because nothing was
  // written.
  json out{{"backup", file}, {"servos", servos}, {"restored_all", all && !ctx.dry_run}};
  if (ctx.dry_run) {
    out["dry_run"] = true;
  }
  ctx.Emit(out, text);
  return all ? kExitOk : kExitDevice;
}

// Compares without writing. Servos on one side only, shared IDs and failed reads each clear
// `same`, and once cleared it is not set again.
int DiffRobot(CliContext& ctx, const std::string& file) {
  const RobotBackup backup = BackupOrFail(file);
  const std::vector<ServoDiff> diffs = DiffBackup(ctx.Bus(), backup);
  json servos = json::array();
  std::string text = file + " -> the servos on " + ctx.PortPath() + "\n";
  // As diff(1): 1 when anything differs, a servo missing or one not in the backup included;
  // a servo that could not be compared is a difference not ruled out.
  bool same = true;
  for (const ServoDiff& d : diffs) {
    json j{{"id", d.id}};
    std::string line = "ID " + std::to_string(d.id) + ": ";
    // A state added to ServoDiff needs its own case here, one that also settles `same`. Compared
    // servos carry "same" and "changes" in the JSON, the others a "state".
    switch (d.state) {
      case ServoDiff::State::kCompared:
        j["same"] = d.changes.Empty();
        j["changes"] = ChangesJson(d.changes);
        line += (d.changes.Empty() ? "same\n" : "differs\n" + ChangesLines(d.changes));
        same = same && d.changes.Empty();
        break;
      case ServoDiff::State::kMissing:
        j["state"] = "missing";
        line += "in the backup, missing from the bus\n";
        same = false;
        break;
      case ServoDiff::State::kNotInBackup:
        j["state"] = "not in backup";
        line += "on the bus, not in the backup\n";
        same = false;
        break;
      case ServoDiff::State::kShared:
        j["state"] = "shared";
        line += "two devices may share this ID: not compared\n";
        same = false;
        break;
      case ServoDiff::State::kReadFailed:
        j["state"] = "read failed";
        line += "its block did not come back sound: not compared\n";
        same = false;
        break;
    }
    servos.push_back(std::move(j));
    text += line;
  }
  const int status = same ? kExitOk : kExitDevice;
  // The status is handed to Emit as well, so the JSON's status field and the exit status agree: 0
  // for the same, 1 otherwise.
  ctx.Emit(json{{"backup", file}, {"servos", servos}, {"same", same}}, text, status);
  return status;
}

}  // namespace tunedeck
