#pragma once
// The two ends of every block write, written once for every program: the sound block read it is
// built on (or that is kept), and how the write ends (verified by read-back; a write whose answer
// was lost resolved by one).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/sequences.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

inline constexpr const char* kUnstableBlockRead = "the block read is unstable (noise on the line?)";

enum class BlockReadResult : std::uint8_t {
  kSound,     // two reads in a row agreed
  kNoAnswer,  // the first read got no answer at all: nobody holds the ID
  kUnstable,  // answers came, but no two in a row agreed cleanly within the reads allowed
};

struct SoundBlockRead {
  BlockReadResult result = BlockReadResult::kNoAnswer;
  ParameterBlock block{};  // kSound: the block both reads gave
  std::int32_t reads = 0;  // block reads sent
  Transfer last;           // the last read's exchange (for messages)
  bool Ok() const { return result == BlockReadResult::kSound; }
};

// Block reads until two in a row agree byte for byte, each a whole answer with nothing trailing
// it and no line error while it came; at most `max_reads`. On a clean line: two reads.
SoundBlockRead ReadSoundBlock(DeviceBus& bus, std::int32_t selected_index,
                              std::int32_t max_reads = kMaxBlockReads);

// The block a user sees or keeps (printed, saved to a parameter file, compared): taken only
// from a sound read, as every write is, and its values as the window shows them after READ.
struct ShownBlock {
  SoundBlockRead read;
  ParameterValues values;   // when read.Ok()
  std::int32_t offset = 0;  // when read.Ok()
  bool Ok() const { return read.Ok(); }
};
ShownBlock ReadShownBlock(DeviceBus& bus, std::int32_t id);

enum class WriteEnd : std::uint8_t {
  kVerified,      // answered, and read back as written
  kWritten,       // answered; no read-back asked for
  kWrittenLost,   // its answer was lost; the read-back shows the block written
  kNotWritten,    // its answer was lost; the device still holds the block it was read with
  kUnknown,       // its answer was lost; the read-back is neither block, or did not come
  kVerifyFailed,  // answered, but the block read back differs from what was written
  kVerifyNoRead,  // answered, but no sound read-back came
  kNotSent,       // the read-modify-write sent no write (read failed, or refused)
};
// "verified", "written", "written (its answer was lost)", "not written", "unknown",
// "verify failed", "not verified", "not sent".
const char* WriteEndName(WriteEnd end);

// A write the device stored only in part: "written once more" is said as a warning.
inline constexpr const char* kRewrittenBlock =
    "the block write left a mixed block (part of it stored), so it was written once more";

struct BlockWriteEnding {
  WriteEnd end = WriteEnd::kNotSent;
  // The read-back was neither block, each byte the old one's or the new one's: the write was
  // sent once more, and `end` judges that second write.
  bool rewritten = false;
  TransferResult lost = TransferResult::kOk;  // how the write's exchange ended, when not whole
  std::optional<ParameterBlock> back;         // the block read back, when one came sound
  std::vector<BlockDifference> differences;   // kVerifyFailed: written against read back
  // The device holds the block written (or was not asked to prove it).
  bool Ok() const {
    return end == WriteEnd::kVerified || end == WriteEnd::kWritten || end == WriteEnd::kWrittenLost;
  }
  bool AnswerLost() const {
    return end == WriteEnd::kWrittenLost || end == WriteEnd::kNotWritten ||
           end == WriteEnd::kUnknown;
  }
};

// How the read-modify-write `rmw` to `selected_index` ends: `pause` (what the device needs after
// the write) first, then the read-back. An answered write is verified unless `verify` is false; a
// write whose answer was lost is always resolved by the read-back, after letting a late answer
// clear the line for at most `settle`. A read-back that is exactly the block expected is taken
// at once; anything else is read soundly before it is judged. A read-back that mixes the two
// blocks (a write cut off inside the device) is no verdict yet: the block is written once more
// and judged by its own read-back.
BlockWriteEnding EndBlockWrite(DeviceBus& bus, std::int32_t selected_index, const RmwOutcome& rmw,
                               bool verify = true,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                               std::chrono::milliseconds settle = std::chrono::milliseconds(100));

}  // namespace tunedeck
