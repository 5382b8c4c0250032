#pragma once
// A replacement servo: a broken servo's successor comes with the factory ID, possibly another
// joint's. Alone on the line (the whole bus is asked), it takes the broken one's block under the
// ID it has, read back and verified, and only then the broken one's ID, confirmed by asking the
// bus again; the block it held is kept through the block-write hook.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/device/block_io.h"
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
  kTwoDevices,  // more than one device answers (or one answers late): nothing written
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
  std::int32_t found_id = -1;           // the ID the new servo came with
  std::vector<std::int32_t> found_ids;  // kTwoDevices: every ID that answered
  RmwOutcome rmw;
  WriteEnd end = WriteEnd::kNotSent;         // how the block write ended
  std::vector<BlockDifference> differences;  // kVerify
  // On failure: what the servo holds now (ID and which block) and what to run next.
  std::string message;
  bool Ok() const { return failed_at == ReplaceStep::kDone; }
};

// Told what is about to happen just before the ID write goes out ("writing ID 7 to the servo
// that holds 13"), so a run cut short there leaves the servo's state on the screen.
using ReplaceAnnounce = std::function<void(const std::string& text)>;

// `answer_wait`: how long an ID asked may take to answer (zero: the bus's default). With
// `dry_run`, nothing is written: the block is read at the ID the servo has, and the outcome is
// kRefused with the block read and the block that would be written.
ReplaceOutcome ReplaceServo(DeviceBus& bus, std::int32_t id, const ReplaceSource& source,
                            const BlockWriteHook& hook,
                            std::chrono::microseconds answer_wait = std::chrono::microseconds(0),
                            bool dry_run = false, const ReplaceAnnounce& announce = nullptr);

}  // namespace tunedeck
