#pragma once
// A replacement servo: a broken servo's successor comes with the factory ID, possibly another
// joint's. Alone on the line, it takes the broken one's ID, then its block, is read back and
// verified; the block it held is kept through the block-write hook.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/device/sequences.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// What the new servo gets: a whole block, or a parameter file's values over its own block (its
// offset and every byte no parameter holds stay).
struct ReplaceSource {
  std::string kind;  // "backup", "snapshot", "parameter file"
  std::optional<ParameterBlock> block;
  std::optional<ParameterValues> values;
};

// A robot backup (the section of `id`), a snapshot, or a parameter file; empty with `error`
// set when the file is none of them, cannot be read, or the backup has no servo `id`.
std::optional<ReplaceSource> LoadReplaceSource(const std::string& path, std::int32_t id,
                                               std::string& error);

enum class ReplaceStep : std::uint8_t {
  kDone,
  kNoDevice,    // nothing answered the ID read
  kTwoDevices,  // more than one device answers: nothing written
  kLine,        // the line itself misbehaved (see `detail`)
  kIdWrite,     // the ID write was not confirmed
  kIdCheck,     // after the ID write, the servo does not answer as the new ID alone
  kRead,        // the block read before the write failed
  kRefused,     // the block-write hook refused
  kWrite,       // the block write was not confirmed
  kVerify,      // the read-back differs, or did not come
};
const char* ReplaceStepName(ReplaceStep step);

struct ReplaceOutcome {
  ReplaceStep failed_at = ReplaceStep::kNoDevice;
  std::int32_t found_id = -1;  // the ID the new servo came with
  RmwOutcome rmw;
  std::vector<BlockDifference> differences;  // kVerify
  std::string detail;                        // kLine: what the line did
  bool Ok() const { return failed_at == ReplaceStep::kDone; }
};

// `settle`: how long to listen past the ID read's answer for a second device. With `dry_run`,
// nothing is written: the block is read at the ID the servo has, and the outcome is kRefused
// with the block read and the block that would be written.
ReplaceOutcome ReplaceServo(DeviceBus& bus, std::int32_t id, const ReplaceSource& source,
                            const BlockWriteHook& hook,
                            std::chrono::milliseconds settle = std::chrono::milliseconds(5),
                            bool dry_run = false);

}  // namespace tunedeck
