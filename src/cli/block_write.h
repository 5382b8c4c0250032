#pragma once
// How a command's read-modify-write ended, told the same way by every writing command: a read
// that must not be written back, a refused write, a write whose answer was lost (resolved by one
// read-back), and the verify of a write that was answered.
#include <cstdint>
#include <string>

#include "cli/cli_context.h"
#include "core/device/block_io.h"

namespace tunedeck {

// Throws CliError for every outcome but a block the device holds as written. Returns a warning
// (empty when none) for a write whose answer was lost but whose block the device holds, or one
// that had to be written twice. `pause`
// is what the device needs after the write before the next frame. `verify` false skips the
// read-back of an answered write.
std::string FinishBlockWrite(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                             const std::string& operation, bool verify,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(0));

// A block read that a command shows or keeps: CliError 1 unless it was sound ("the block read is
// unstable (noise on the line?)", or how the read failed).
void ThrowUnlessSound(CliContext& ctx, const SoundBlockRead& read);

// On --dry-run, the write the dry-run hook refused: prints `json` with what it would have
// changed, and the text "OPERATION dry run (ID N): nothing written" with the same change listing
// the write makes. Returns false (printing nothing) when this is no refused dry-run write.
bool EmitDryRun(CliContext& ctx, std::int32_t id, const RmwOutcome& rmw,
                const std::string& operation, nlohmann::json json = nlohmann::json::object());

}  // namespace tunedeck
