#pragma once
// The exchange sequences of the device operations, written once for every program. Each takes
// the ID list's index (IndexForId(id) for a known ID; kNoIdIndex sends the header 0xFF) and
// judges success by the reply, as the window does. Values come back as the window shows them:
// held to its ranges.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/device_bus.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// The device stores a new ID before it answers anything else.
inline constexpr std::chrono::milliseconds kIdWritePause{500};
// The device stores a written offset before the next frame.
inline constexpr std::chrono::milliseconds kOffsetWritePause{200};

// The ID of the single device on the line (the ID read), or none when nobody answered in full.
std::optional<std::int32_t> DetectId(DeviceBus& bus);

enum class IdCheck : std::uint8_t {
  kOk,
  kNoAnswer,    // no answer beyond the echo
  kGarbled,     // an answer no device sends, or an ID that does not answer a read addressed to it
  kTwoDevices,  // more bytes than one answer: two or more devices answer at once
};
struct IdDetection {
  IdCheck check = IdCheck::kNoAnswer;
  std::int32_t id = -1;  // valid when kOk
  bool Ok() const { return check == IdCheck::kOk; }
};
// The ID read judged alone, with what came after it within `settle`. kOk names the ID its answer
// carries, unconfirmed: the answers of several servos meet on the line as one that names an ID.
IdDetection ReadIdAnswer(DeviceBus& bus,
                         std::chrono::milliseconds settle = std::chrono::milliseconds(5));
// ReadIdAnswer, then a stretch read addressed to the ID found (it changes nothing) to confirm it.
IdDetection DetectSingleId(DeviceBus& bus,
                           std::chrono::milliseconds settle = std::chrono::milliseconds(5));

enum class IdWriteResult : std::uint8_t {
  kOk,            // answered with the header it was sent; the pause has passed
  kNoAnswer,      // no full answer: which ID the device holds now is unknown
  kNotConfirmed,  // a full answer that is not the header sent
};
// The ID write to `selected_index`, then the pause in which the device stores it.
IdWriteResult WriteId(DeviceBus& bus, std::int32_t selected_index);

// Live read-backs, held to 1..127 like the window's bars.
std::optional<std::int32_t> ReadStretch(DeviceBus& bus, std::int32_t selected_index);
std::optional<std::int32_t> ReadSpeed(DeviceBus& bus, std::int32_t selected_index);
// The free frame: the device goes limp and answers its position (raw, not held to a range).
std::optional<std::int32_t> ReadPosition(DeviceBus& bus, std::int32_t selected_index);
// One of a run of samples of limp joints, polled back to back (DeviceBus::Poll): only a sound
// answer counts (SoundPositionAnswer, nothing trailing); none otherwise. One sample proves less
// than two that agree: a caller that keeps or moves by it confirms it (ReadSoundPosition).
std::optional<std::int32_t> SamplePosition(DeviceBus& bus, std::int32_t selected_index);
// A position as the MOVE bar shows it: in steps of 10 within 3500..11500.
std::int32_t MoveBarPosition(std::int32_t position);

// Whether the read-backs take the position too. It is read with the free frame, as the window's
// read-backs do, and the joint goes limp: only the window does so. Every other program leaves a
// joint as stiff or as limp as it found it.
enum class PositionReadBack : std::uint8_t { kSkip, kFreeFrame };

struct ReadBacks {
  std::int32_t stretch = 0;
  std::int32_t speed = 0;
  std::optional<std::int32_t> position;  // raw; with PositionReadBack::kFreeFrame only
};
// Stretch, speed and (with kFreeFrame) position, in that order; stops at the first that fails.
std::optional<ReadBacks> ReadAllBack(DeviceBus& bus, std::int32_t selected_index,
                                     PositionReadBack position);

std::optional<ParameterBlock> ReadBlock(DeviceBus& bus, std::int32_t selected_index);
// Each block byte carries one 4-bit digit: a byte above 0x0F comes from no sound device, and
// written back its top bit would read as a frame header. The first such byte, if any.
std::optional<std::size_t> FirstNonDigitByte(const ParameterBlock& block);
bool WriteBlock(DeviceBus& bus, std::int32_t selected_index, const ParameterBlock& block);

// A block write about to go out: what is writing, where to, the block as read and the block
// that will replace it.
struct PendingBlockWrite {
  std::string_view operation;   // "PROGRAM", "offset", "program", "set", "restore", ...
  std::int32_t selected_index;  // the ID list index the block goes to
  std::string_view port;        // the bus's port
  const ParameterBlock& read;
  const ParameterBlock& to_write;
};
// Called just before each block write; false refuses the write.
using BlockWriteHook = std::function<bool(const PendingBlockWrite& write)>;

// A single block read is no proof on a noisy line: noise within the digits reads like a block.
// A block is taken when two reads in a row agree, within this many reads.
inline constexpr std::int32_t kMaxBlockReads = 4;
// Two reads and no third chance: for a window, whose user sees "NG" and presses again.
inline constexpr std::int32_t kStrictBlockReads = 2;

enum class RmwResult : std::uint8_t { kOk, kReadFailed, kRefused, kWriteFailed };
const char* RmwResultName(RmwResult result);

struct RmwOutcome {
  RmwResult result = RmwResult::kReadFailed;
  ParameterBlock read{};     // valid unless kReadFailed
  ParameterBlock written{};  // what was (or would have been) written
  // kReadFailed on answers that must not be written back: why.
  std::string read_problem;
  // kReadFailed: answers came, but no two block reads in a row agreed cleanly.
  bool unstable = false;
  bool Ok() const { return result == RmwResult::kOk; }
};

// Reads the block soundly (ReadSoundBlock: two reads in a row that agree, nothing trailing, no
// line error), lets `modify` change it, and writes it back to the same ID. Nothing is written
// unless the read was sound and the hook (if any) agrees; with `sound_only`, also only when every
// block byte is a digit (the window writes back what its device holds, as it always has).
RmwOutcome ReadModifyWrite(DeviceBus& bus, std::int32_t selected_index,
                           const std::function<void(ParameterBlock&)>& modify,
                           const BlockWriteHook& hook, std::string_view operation,
                           bool sound_only = false, std::int32_t max_reads = kMaxBlockReads);

// The PROGRAM sequence: detect the ID unless one is given, the read-backs, then the
// read-modify-write that puts `values` over the device's own block (every other byte, the
// stored offset among them, goes back as the device sent it). The window's PROGRAM reads the
// position back too (`position` kFreeFrame), and its joint goes limp; by default the joint is
// left as it was.
enum class ProgramStep : std::uint8_t { kDone, kDetect, kReadBack, kRead, kRefused, kWrite };
const char* ProgramStepName(ProgramStep step);
struct ProgramOutcome {
  ProgramStep failed_at = ProgramStep::kDetect;  // kDone on success
  std::int32_t id = -1;                          // the ID used, -1 when none was found
  std::optional<ReadBacks> read_backs;
  RmwOutcome rmw;
  bool Ok() const { return failed_at == ProgramStep::kDone; }
};
ProgramOutcome ProgramSequence(DeviceBus& bus, std::optional<std::int32_t> id,
                               const std::function<void(ParameterBlock&)>& modify,
                               const BlockWriteHook& hook, std::string_view operation,
                               bool sound_only = false,
                               PositionReadBack position = PositionReadBack::kSkip);
// Writes `values` (held to the editor's ranges) into a block read from the device.
std::function<void(ParameterBlock&)> EncodeValues(const ParameterValues& values);

// One step of the offset buttons: never out of 100..210, toward the range by one from outside,
// never away from it.
std::int32_t SteppedOffset(std::int32_t offset, bool up);
// `steps` presses (negative: down) from `offset`.
std::int32_t SteppedOffsetBy(std::int32_t offset, std::int64_t steps);

struct OffsetOutcome {
  RmwOutcome rmw;
  std::int32_t stored = 0;  // what the device held before (valid unless the read failed)
  std::int32_t value = 0;   // what the written block carries
  bool Ok() const { return rmw.Ok(); }
};
// An offset step from the offset the device holds, then the device's pause.
OffsetOutcome StepOffset(DeviceBus& bus, std::int32_t selected_index, bool up,
                         const BlockWriteHook& hook = nullptr,
                         std::int32_t max_reads = kMaxBlockReads);
// A typed offset: held to 100..210, written, then the device's pause.
OffsetOutcome WriteOffset(DeviceBus& bus, std::int32_t selected_index, std::int32_t value,
                          const BlockWriteHook& hook = nullptr,
                          std::int32_t max_reads = kMaxBlockReads);

// An offset change as a command asks it: a value, or presses from the stored offset.
struct OffsetRequest {
  std::optional<std::int32_t> value;
  std::int64_t steps = 0;  // without a value: presses, negative ones down
  // "150", "+3", "-2".
  std::string Text() const;
};
// What no stored offset inside 100..210 could take, found before anything is sent: a value
// outside the range, or more presses than the range is wide. Its words; none when the device's
// offset decides.
std::optional<std::string> OffsetRequestProblem(const OffsetRequest& request);

struct OffsetChange {
  RmwOutcome rmw;
  std::int32_t before = 0;  // the offset stored (valid unless the read failed)
  std::int32_t after = 0;   // what the request makes of it (the window's step rule for presses)
  // The presses would leave 100..210 from the offset stored: not written. Its words.
  std::optional<std::string> leaves;
  // Presses that leave the offset where it is: nothing to write.
  bool unchanged = false;
};
// The command line's and the module's offset change: one read-modify-write of the sound block
// (a value equal to the stored one goes back as the bytes were read). `hook` is asked only for a
// write that changes the offset or writes a value. How the write ends is EndBlockWrite's, with
// kOffsetWritePause.
OffsetChange ChangeOffset(DeviceBus& bus, std::int32_t selected_index, const OffsetRequest& request,
                          const BlockWriteHook& hook);

// Live control. Each returns what went out (held to the window's ranges) and whether the
// device answered in full.
struct LiveOutcome {
  std::int32_t value = 0;
  bool ok = false;
};
// `target` as typed: the MOVE bar takes target / 10 within 350..1150 and sends ten times that.
LiveOutcome SendPosition(DeviceBus& bus, std::int32_t selected_index, std::int32_t target);
LiveOutcome WriteStretch(DeviceBus& bus, std::int32_t selected_index, std::int32_t stretch);
LiveOutcome WriteSpeed(DeviceBus& bus, std::int32_t selected_index, std::int32_t speed);

// Bytes that differ between what was written and what came back.
struct BlockDifference {
  std::size_t index;
  std::uint8_t wrote;
  std::uint8_t read;
};
std::vector<BlockDifference> CompareBlocks(const ParameterBlock& wrote, const ParameterBlock& read);
// "byte 2 wrote 07 read 00, byte 57 wrote 01 read 00".
std::string DifferencesText(const std::vector<BlockDifference>& diffs);

}  // namespace tunedeck
