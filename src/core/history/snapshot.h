#pragma once
// Snapshots: before every block write, the block the device held is kept in a file of its own,
// so a wrong write can be put back byte for byte. A snapshot is a parameter file the window
// opens (section "Corvane") plus a section of ours with the raw blocks.
//
// Errors come back as text, never as exceptions: the window shows them in a tooltip, the
// command line refuses to write.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/frames.h"

namespace tunedeck {

inline constexpr std::string_view kSnapshotSection = "Tunedeck.Snapshot";

using SnapshotClock = std::chrono::system_clock;

struct SnapshotRecord {
  SnapshotClock::time_point time{};  // kept to the microsecond, UTC in the file
  std::string port;                  // the device path the write went to
  std::int32_t id = 0;               // 0..31
  std::string operation;             // "PROGRAM", "offset", "program", "set", "restore"...
  ParameterBlock block{};            // what the device held
  ParameterBlock written{};          // what was then written over it
  bool operator==(const SnapshotRecord&) const = default;
};

struct SnapshotWrite {
  std::string path;   // the file written; empty on failure
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

struct SnapshotRead {
  std::optional<SnapshotRecord> record;
  std::string error;
};

struct SnapshotEntry {
  std::string path;
  SnapshotRecord record;
};

struct SnapshotList {
  std::vector<SnapshotEntry> snapshots;  // newest first
  std::vector<std::string> problems;     // files that looked like snapshots but did not read
  std::string error;                     // the folder itself could not be listed
};

// $XDG_STATE_HOME/tunedeck/snapshots/ (an absolute XDG_STATE_HOME only), else
// $HOME/.local/state/tunedeck/snapshots/; empty when neither is set. Ends in '/'.
std::string DefaultSnapshotFolder();

// "2026-12-16T07:45:12.123456Z" and back (nullopt for anything else).
std::string FormatSnapshotTime(SnapshotClock::time_point time);
std::optional<SnapshotClock::time_point> ParseSnapshotTime(std::string_view text);

// Writes one snapshot into `folder` (created when missing), atomically, named
// YYYYMMDDTHHMMSS.ffffffZ-idNN-OPERATION.VXP so a listing by name is a listing by time. A name
// already taken moves the time on by a microsecond, so two writes never share a file.
SnapshotWrite WriteSnapshot(const std::string& folder, const SnapshotRecord& record);

// Reads a snapshot back, checking every field of our section.
SnapshotRead ReadSnapshot(const std::string& path);

// The snapshots of `folder` (files ending in ".VXP"), newest first, only those of `id` when
// given, at most `limit` of them (0: all). A missing folder is an empty list.
SnapshotList ListSnapshots(const std::string& folder, std::optional<std::int32_t> id = std::nullopt,
                           std::size_t limit = 0);

// What differs between two blocks: parameter by parameter (the .VXP key names, then "OFFSET"),
// from the values as stored (not clamped), and byte by byte.
struct ParameterChange {
  std::string name;
  std::int32_t before = 0;
  std::int32_t after = 0;
  bool operator==(const ParameterChange&) const = default;
};
struct ByteChange {
  std::size_t index = 0;
  std::uint8_t before = 0;
  std::uint8_t after = 0;
  bool operator==(const ByteChange&) const = default;
};
struct BlockChanges {
  std::vector<ParameterChange> parameters;
  std::vector<ByteChange> bytes;
  bool Empty() const { return bytes.empty(); }
};

BlockChanges DescribeChanges(const ParameterBlock& before, const ParameterBlock& after);

// One line per change: "STR1 60 -> 70", "OFFSET 150 -> 160", "byte 3: 08 -> 0C".
std::vector<std::string> ChangeLines(const BlockChanges& changes);
// One line for a listing: "STR1 60 -> 70, OFFSET 150 -> 160", "bytes 0, 57 only" when no
// parameter moved, "no change" when the blocks are equal.
std::string ChangeSummary(const BlockChanges& changes);

}  // namespace tunedeck
