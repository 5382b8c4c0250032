#include "cli/block_write.h"

#include <algorithm>
#include <cctype>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

std::string FinishBlockWrite(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                             const std::string& operation, bool verify,
                             std::chrono::milliseconds pause) {
  DeviceBus& bus = ctx.Bus();
  switch (rmw.result) {
    case RmwResult::kOk:
      break;
    case RmwResult::kReadFailed:
      if (!rmw.read_problem.empty()) {
        throw CliError(kExitDevice, operation + ": nothing written: " + rmw.read_problem +
                                        ". Connect one servo alone and check the cable");
      }
      ctx.DeviceFailed("the block read");
    case RmwResult::kRefused:
      throw CliError(kExitDevice, operation + ": the block write was refused");
    case RmwResult::kWriteFailed: {
      const Transfer lost = bus.Last();
      bus.Sleep(pause);
      std::string how = TransferResultName(lost.result);
      switch (ResolveLostWrite(bus, IndexForId(id), rmw,
                               std::chrono::milliseconds(ctx.options.timeout_ms))) {
        case LostWrite::kWritten:
          return "the block write's answer was lost (" + how +
                 "), but the device holds the block written: written (its answer was lost)";
        case LostWrite::kNotWritten:
          throw CliError(kExitDevice, "the block write failed on " + ctx.PortPath() + " (" + how +
                                          "); the device still holds its former block: not "
                                          "written. Check the power and the wiring");
        case LostWrite::kUnknown: {
          const std::string before = ctx.snapshots.empty()
                                         ? "the block it replaced, " + BlockToHex(rmw.read)
                                         : ctx.snapshots.back();
          throw CliError(kExitDevice, "the block write's answer was lost (" + how +
                                          ") and the block read back is neither the one written "
                                          "nor the one before: unknown: compare with " +
                                          before);
        }
      }
      break;
    }
  }
  bus.Sleep(pause);
  if (verify) {
    VerifyBlock(ctx, id, rmw.written);
  }
  return {};
}

bool EmitDryRun(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                const std::string& operation, nlohmann::json json) {
  if (!ctx.dry_run || rmw.result != RmwResult::kRefused) {
    return false;
  }
  const BlockChanges changes = DescribeChanges(rmw.read, rmw.written);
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
