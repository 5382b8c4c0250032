#pragma once
// Robot backups: every servo of a bus in one INI file. Section [Backup] holds the time, the port
// and the tool's version; one section [Servo.N] per servo holds the fourteen parameters as a
// parameter file holds them, Offset, and Block, the raw 58 bytes in hex. The block is what a
// restore writes; the parameters are there to be read, and must agree with it.
//
// Backing up, restoring and comparing run the same sequences for every program; errors come back
// as values, never as exceptions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/block_io.h"
#include "core/device/scan.h"
#include "core/device/sequences.h"
#include "core/history/snapshot.h"

namespace tunedeck {

inline constexpr std::string_view kBackupSection = "Backup";

struct BackupServo {
  std::int32_t id = 0;
  ParameterBlock block{};
  bool operator==(const BackupServo&) const = default;
};

struct RobotBackup {
  SnapshotClock::time_point time{};  // to the microsecond
  std::string port;
  std::string tool_version;
  std::vector<BackupServo> servos;  // ascending IDs, each once
  const BackupServo* Find(std::int32_t id) const;
  bool operator==(const RobotBackup&) const = default;
};

// This program's version, as backups record it.
std::string ToolVersion();
// "Servo.N".
std::string BackupServoSection(std::int32_t id);

// Writes the file atomically (a failed write leaves an older file whole); empty on success,
// else why not.
std::string WriteBackup(const std::string& path, const RobotBackup& backup);

struct BackupRead {
  std::optional<RobotBackup> backup;
  std::string error;  // names the file, the section and the key at fault
};
// Reads a backup and checks all of it: the time, each Servo.N's ID, a sound block, and
// parameters and offset that agree with the block. Any content gives a defined result.
BackupRead ReadBackup(const std::string& path);

// Whether the file has a [Backup] section (false for anything unreadable).
bool IsRobotBackup(const std::string& path);

struct BackupTake {
  RobotBackup backup;
  ScanResult scan;                 // what was found
  std::vector<std::int32_t> lost;  // IDs found but not read whole (shared, or a bad block read)
};
// Scans `ids` (empty: 0..31) and reads every lone servo's block.
BackupTake TakeBackup(DeviceBus& bus, const std::vector<std::int32_t>& ids,
                      std::chrono::microseconds answer_wait = {});

enum class ServoRestoreResult : std::uint8_t {
  kRestored,      // written, read back and verified
  kSame,          // the device already holds the backup's block: nothing written, no snapshot
  kMissing,       // its ID does not answer: skipped
  kShared,        // two devices may answer its ID: skipped, nothing written to either
  kReadFailed,    // the block read before the write failed: nothing written
  kRefused,       // the block-write hook refused
  kWriteFailed,   // the write went out but was not confirmed
  kVerifyFailed,  // the read-back differs from the block written (or did not come)
};
const char* ServoRestoreResultName(ServoRestoreResult result);

struct ServoRestore {
  std::int32_t id = 0;
  ServoRestoreResult result = ServoRestoreResult::kMissing;
  RmwOutcome rmw;                            // when a read-modify-write ran
  WriteEnd end = WriteEnd::kNotSent;         // how its write ended, when one went out
  std::vector<BlockDifference> differences;  // kVerifyFailed
  bool Ok() const {
    return result == ServoRestoreResult::kRestored || result == ServoRestoreResult::kSame;
  }
};
// Puts each servo's block back (those of `only` when not empty), in ID order: a read-modify-write
// through `hook` (the snapshot of what it replaces), the block back exactly, the device's pause
// after a new offset, then a read-back. A servo that already holds its block is left alone
// (kSame): the hook is not asked, so it keeps no snapshot either. A servo whose ID does not answer
// alone within the receive time-out is skipped; nothing is ever written to another ID.
std::vector<ServoRestore> RestoreBackup(DeviceBus& bus, const RobotBackup& backup,
                                        const std::vector<std::int32_t>& only,
                                        const BlockWriteHook& hook);

struct ServoDiff {
  enum class State : std::uint8_t {
    kCompared,     // on the bus and in the backup: `changes` from the backup to the device
    kMissing,      // in the backup, not on the bus
    kNotInBackup,  // on the bus only
    kShared,       // two devices may answer the ID
    kReadFailed,   // on the bus, but its block did not come back sound
  };
  std::int32_t id = 0;
  State state = State::kCompared;
  BlockChanges changes;
};
// Every servo on the bus (0..31) against the backup, in ID order. The backup's IDs are asked
// with the whole receive time-out, the others with `answer_wait` (zero: the scan's default).
std::vector<ServoDiff> DiffBackup(DeviceBus& bus, const RobotBackup& backup,
                                  std::chrono::microseconds answer_wait = {});

}  // namespace tunedeck
