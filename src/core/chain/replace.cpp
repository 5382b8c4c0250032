/*
 * Turns the one servo on the bus into a given joint: it gets a stored block first and the joint's
 * ID last. LoadReplaceSource reduces a backup, a snapshot or a parameter file to a whole block or
 * a set of values, and ReplaceServo applies either. The chain is fixed: find the lone servo, write
 * and verify the block under its present ID, then rename it. A failing step returns at once, with
 * failed_at naming it and a message that tells what the servo holds.
 */
#include "core/chain/replace.h"

#include "core/chain/backup.h"
#include "core/device/block_io.h"
#include "core/device/lone_servo.h"
#include "core/doctor/diagnosis.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

// The file's sections decide its kind, tried in the order backup, snapshot, parameter file. `id`
// selects a servo within a backup; the other two kinds hold one set of data, which is taken
// without comparing IDs.
std::optional<ReplaceSource> LoadReplaceSource(const std::string& path, std::int32_t id,
                                               std::string& error) {
  ReplaceSource source;
  if (IsRobotBackup(path)) {
    const BackupRead read = ReadBackup(path);
    if (!read.backup) {
      // Already names the path, so it is passed on unchanged, unlike the exception text further
      // down.
      error = read.error;
      return std::nullopt;
    }
    const BackupServo* servo = read.backup->Find(id);
    if (!servo) {
      error = path + ": the backup holds no servo of ID " + std::to_string(id);
      return std::nullopt;
    }
    source.kind = "backup";
    source.block = servo->block;
    return source;
  }
  try {
    const IniFile ini(path);
    if (ini.SectionExists(kSnapshotSection)) {
      const SnapshotRead read = ReadSnapshot(path);
      if (!read.record) {
        error = read.error;
        return std::nullopt;
      }
      source.kind = "snapshot";
      source.block = read.record->block;
      return source;
    }
    if (ini.SectionExists(kParameterSection)) {
      source.kind = "parameter file";
      // Fills values and leaves block empty. ReplaceServo relies on this to choose between
      // replacing the servo's block and editing it.
      source.values = ReadParameterFile(ini);
      return source;
    }
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return std::nullopt;
  }
  error = path + ": neither a robot backup, a snapshot nor a parameter file";
  return std::nullopt;
}

const char* ReplaceStepName(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kDone:
      return "done";
    case ReplaceStep::kNoDevice:
      return "no device";
    case ReplaceStep::kTwoDevices:
      return "two devices";
    case ReplaceStep::kLine:
      return "line";
    case ReplaceStep::kIdWrite:
      return "ID write";
    case ReplaceStep::kIdCheck:
      return "ID check";
    case ReplaceStep::kRead:
      return "block read";
    case ReplaceStep::kRefused:
      return "refused";
    case ReplaceStep::kWrite:
      return "block write";
    case ReplaceStep::kVerify:
      return "verify";
  }
  return "?";
}

// A dry run goes through the search and the block read, then ends as kRefused, because its hook
// declines the write. Callers must read that result together with dry_run.
ReplaceOutcome ReplaceServo(DeviceBus& bus, std::int32_t id, const ReplaceSource& source,
                            const BlockWriteHook& hook, std::chrono::microseconds answer_wait,
                            bool dry_run, const ReplaceAnnounce& announce) {
  ReplaceOutcome out;
  // The ID write reaches every servo on the line: the whole bus is asked first.
  const LoneServo lone = FindLoneServo(bus, answer_wait);
  if (!lone.Ok()) {
    // A servo that answers late is a second servo the ID write would reach.
    out.failed_at = lone.check == LoneCheck::kNone ? ReplaceStep::kNoDevice
                    : lone.check == LoneCheck::kSeveral || lone.check == LoneCheck::kLate
                        ? ReplaceStep::kTwoDevices
                        : ReplaceStep::kLine;
    out.found_ids = lone.census.ids;
    out.message = "nothing written: " + lone.Problem();
    return out;
  }
  out.found_id = lone.id;
  const std::string present = "ID " + std::to_string(lone.id);
  const std::string again = "run replace again";
  // The block first, under the ID the servo has: a failure leaves it unrenamed, so nothing
  // on the robot can take it for the joint it was to become.
  const std::int32_t index = IndexForId(lone.id);
  const BlockWriteHook refuse = [](const PendingBlockWrite&) { return false; };
  // The block replaced is the joint's from now on: its snapshot is kept under the joint's ID,
  // which the servo takes right after, so a restore of it goes to this servo.
  const BlockWriteHook keep = [&hook, id](const PendingBlockWrite& w) {
    // The write is copied with its index changed and all else kept: when a servo of ID 1 becomes
    // joint 5, the hook sees the index for 5 although the bus is still addressed with the one for
    // 1. No hook means consent.
    return !hook ||
           hook(PendingBlockWrite{w.operation, IndexForId(id), w.port, w.read, w.to_write});
  };
  out.rmw = ReadModifyWrite(
      bus, index,
      [&source](ParameterBlock& block) {
        // A whole block overwrites what was read. Values are encoded into the block just read, so
        // whatever they do not cover stays as this servo had it.
        if (source.block) {
          block = *source.block;
        } else if (source.values) {
          EncodeValues (*source.values)(block);
        }
      },
      dry_run ? refuse : keep, "replace", true);
  switch (out.rmw.result) {
    case RmwResult::kOk:
    // A failed write goes on like a good one: a missing answer does not tell whether the block
    // arrived, and EndBlockWrite settles that by reading back.
    case RmwResult::kWriteFailed:
      break;
    case RmwResult::kReadFailed:
      out.failed_at = ReplaceStep::kRead;
      out.message =
          "the block read failed (" +
          (out.rmw.read_problem.empty() ? std::string(TransferResultName(bus.Last().result))
                                        : out.rmw.read_problem) +
          "); nothing written: the servo still holds " + present + " and its own block; " + again;
      return out;
    case RmwResult::kRefused:
      out.failed_at = ReplaceStep::kRefused;
      out.message = "the block write was refused; nothing written: the servo still holds " +
                    present + " and its own block";
      return out;
  }
  // The pause is due when the offset changes: from 3 to 5 it is kOffsetWritePause, from 3 to 3
  // zero. It is handed to EndBlockWrite, which has to wait before it reads back.
  const auto pause = BlockOffset(out.rmw.read) != BlockOffset(out.rmw.written)
                         ? kOffsetWritePause
                         : std::chrono::milliseconds(0);
  const BlockWriteEnding end = EndBlockWrite(bus, index, out.rmw, true, pause);
  out.end = end.end;
  out.differences = end.differences;
  // Returning here keeps the rename from happening on an unverified block. The servo still answers
  // to its old ID, so the message can name that ID for a later read.
  if (!end.Ok()) {
    out.failed_at = end.AnswerLost() ? ReplaceStep::kWrite : ReplaceStep::kVerify;
    const std::string holds =
        end.end == WriteEnd::kNotWritten ? "its own block (not written)"
        : end.end == WriteEnd::kVerifyFailed
            ? "a block that differs from the one written (" + DifferencesText(end.differences) + ")"
            : "a block that is unknown (" + std::string(WriteEndName(end.end)) +
                  "); compare it with `tunedeck-cli read --id " + std::to_string(lone.id) + "`";
    out.message =
        "the block write did not end as written; the ID was not written: the servo "
        "still holds " +
        present + " and " + holds + "; " + again;
    return out;
  }
  // A servo that already has the wanted ID needs no rename and is done once its block is verified.
  if (lone.id != id && !dry_run) {
    if (announce) {
      announce("writing ID " + std::to_string(id) + " to the servo that holds " +
               std::to_string(lone.id));
    }
    // From here a failure leaves the new block in place, and the message says so. With the old ID
    // confirmed (kStillOld) the rename can simply be repeated; otherwise the ID is uncertain and a
    // scan has to find it.
    const ConfirmedIdWrite w = WriteIdConfirmed(bus, lone.id, id, answer_wait);
    if (!w.Ok()) {
      out.failed_at = w.AnswerLost() ? ReplaceStep::kIdWrite : ReplaceStep::kIdCheck;
      out.message =
          std::string("the ID write ") +
          (w.AnswerLost() ? "got no answer" : "was not confirmed by the bus") + ": " +
          w.Holds(lone.id, id) + ", with the block written; " +
          (w.end == IdWriteEnd::kStillOld ? "run replace again, or `tunedeck-cli id --set " +
                                                std::to_string(id) + "` with the servo alone"
                                          : std::string("scan the bus with `tunedeck-cli scan`"));
      return out;
    }
  }
  out.failed_at = ReplaceStep::kDone;
  return out;
}

}  // namespace tunedeck
