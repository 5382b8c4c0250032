/*
 * Turns the outcome of a block read-modify-write into what the user sees: a normal return, a
 * warning string or a CliError. A command that supports dry runs must try EmitDryRun before
 * FinishBlockWrite, because the refusal that marks a dry run is an error to the latter.
 * ThrowUnlessSound covers commands that only read.
 */
#include "cli/block_write.h"

#include <algorithm>
#include <cctype>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/device/block_io.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

std::string FinishBlockWrite(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                             const std::string& operation, bool verify,
                             std::chrono::milliseconds pause) {
  switch (rmw.result) {
    case RmwResult::kOk:
    // A failed write is not yet an error: the device may hold the block although its answer was
    // lost, so EndBlockWrite settles both cases below.
    case RmwResult::kWriteFailed:
      break;
    case RmwResult::kReadFailed:
      // The most specific cause wins: an unstable read first, then a described read problem, then
      // the general device failure.
      if (rmw.unstable) {
        throw CliError(kExitDevice, operation + ": nothing written: " + kUnstableBlockRead,
                       kCodeDevice, DoctorHint(ctx.GivenPort()));
      }
      if (!rmw.read_problem.empty()) {
        throw CliError(kExitDevice, operation + ": nothing written: " + rmw.read_problem +
                                        ". Connect one servo alone and check the cable");
      }
      ctx.DeviceFailed("the block read");
    case RmwResult::kRefused:
      throw CliError(kExitDevice, operation + ": the block write was refused");
  }
  // From here the ending decides, not rmw.result. The verify flag, the pause and the timeout all
  // take effect inside this call.
  const BlockWriteEnding end = EndBlockWrite(ctx.Bus(), IndexForId(id), rmw, verify, pause,
                                             std::chrono::milliseconds(ctx.options.timeout_ms));
  const std::string how = TransferResultName(end.lost);
  const std::string rewritten = end.rewritten ? std::string(kRewrittenBlock) : std::string();
  switch (end.end) {
    case WriteEnd::kVerified:
    case WriteEnd::kWritten:
    case WriteEnd::kNotSent:
      // Empty means nothing to warn about; text comes back only when the block had to be written
      // twice.
      return rewritten.empty() ? rewritten : rewritten + ", and verified";
    case WriteEnd::kWrittenLost:
      return "the block write's answer was lost (" + how +
             "), but the device holds the block written: written (its answer was lost)" +
             (rewritten.empty() ? "" : "; " + rewritten);
    case WriteEnd::kNotWritten:
      throw CliError(kExitDevice, "the block write failed on " + ctx.PortPath() + " (" + how +
                                      "); the device still holds its former block: not "
                                      "written. Check the power and the wiring");
    case WriteEnd::kUnknown: {
      // The user needs the former block to compare with: the latest snapshot if one was taken,
      // otherwise the bytes read before the write, as hex.
      const std::string before = ctx.snapshots.empty()
                                     ? "the block it replaced, " + BlockToHex(rmw.read)
                                     : ctx.snapshots.back();
      throw CliError(kExitDevice, "the block write's answer was lost (" + how +
                                      ") and the block read back is neither the one written "
                                      "nor the one before: unknown: compare with " +
                                      before);
    }
    case WriteEnd::kVerifyNoRead:
      throw CliError(kExitDevice,
                     "the block write was answered, but no sound block came back to verify it (" +
                         std::string(kUnstableBlockRead) +
                         "): read it again with `tunedeck-cli read`",
                     kCodeDevice, DoctorHint(ctx.GivenPort()));
    case WriteEnd::kVerifyFailed:
      // Relies on end.back holding the block read back, since it is dereferenced without a test.
      ThrowVerifyFailed(rmw.written, *end.back);
  }
  return {};
}

void ThrowUnlessSound(CliContext& ctx, const SoundBlockRead& read) {
  // Tested ahead of the general failure so that noise gets its own message and the doctor hint.
  if (read.result == BlockReadResult::kUnstable) {
    throw CliError(kExitDevice, kUnstableBlockRead, kCodeDevice, DoctorHint(ctx.GivenPort()));
  }
  if (!read.Ok()) {
    ctx.DeviceFailed("the block read");
  }
}

bool EmitDryRun(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                const std::string& operation, nlohmann::json json) {
  // Both conditions matter: a refusal outside a dry run, or a failed read during one, returns
  // false and is left for FinishBlockWrite to report.
  if (!ctx.dry_run || rmw.result != RmwResult::kRefused) {
    return false;
  }
  const BlockChanges changes = DescribeChanges(rmw.read, rmw.written);
  // These four keys replace any of the same name in the caller's object; its other fields are
  // kept.
  json["id"] = id;
  json["dry_run"] = true;
  json["written"] = false;
  json["changes"] = ChangesJson(changes);
  std::string name = operation;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ctx.Emit(json, name + " dry run (ID " + std::to_string(id) + "): nothing written\n" +
                     ChangesText(changes, &rmw.read));
  return true;
}

}  // namespace tunedeck
