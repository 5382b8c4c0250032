/*
 * Checks that a device's parameter block can be saved to a snapshot file, read back byte for byte,
 * listed and compared. The folder tests build records from one fixed block and time, send them
 * through WriteSnapshot into a temporary folder, and judge the result as raw file text or through
 * ReadSnapshot and ListSnapshots. Damaged input is made by editing the text of a good file. The
 * time and change tests need no folder and call the parsing, formatting and comparing functions
 * directly. Environment variables and a forked child reach beyond the fixture, so the tests using
 * them restore or reap them.
 */
#include "core/history/snapshot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"
#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// All six microsecond digits are in use, so precision lost in the file name or in the Time key
// would show as a mismatch.
const SnapshotClock::time_point kTime =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 7h + 45min + 12s + 123456us;

// A block as a device holds it: every uninterpreted byte non-zero, a stored SAF of 5 that the
// editor would show as 10, and the offset 150.
ParameterBlock DeviceBlock() {
  ParameterBlock b{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Over 58 bytes the pattern runs from 0x30 to 0x69 without a repeat, so a dropped or shifted
    // byte shows in a comparison.
    b[i] = static_cast<std::uint8_t>(0x30 + i);
  }
  // Has to follow the fill, which would otherwise wipe the encoded parameters; the flags, SAF and
  // offset set below then replace the defaults written here.
  EncodeParameterValues(ParameterValues{}, b);
  b[block::kFlags] = 0x0F;  // flag value 0xF6: reverse and PWM disable off, other bits set
  b[block::kFlags + 1] = 0x06;
  // A value is split into two bytes of four bits each, high half first: 5 is stored as 00 05, and
  // 200 (0xC8) would be 0C 08.
  b[block::kSaf] = 0;
  b[block::kSaf + 1] = 5;
  SetBlockOffset(b, 150);
  return b;
}

SnapshotRecord Record(std::int32_t id = 3, std::string operation = "PROGRAM") {
  SnapshotRecord r;
  r.time = kTime;
  r.port = "/dev/pts/7";
  r.id = id;
  r.operation = std::move(operation);
  r.block = DeviceBlock();
  r.written = r.block;
  // Encoding onto a copy of the block keeps the uninterpreted bytes equal while STR1 goes from 60
  // to 70. Block and Written therefore differ, and a reader that swapped them would fail the
  // equality check.
  EncodeParameterValues(ParameterValues{.STR1 = 70}, r.written);
  return r;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code a folder that does not exist gives an empty range instead of an exception,
  // so tests may ask before anything was written. Hidden names are included, which makes leftover
  // temporary files visible; the order is unspecified.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

class SnapshotTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // None of these nested folders exists at first, so a successful write has to create them. The
  // initialiser reads dir_, which must stay declared above it, and the trailing slash lets tests
  // append a file name directly.
  std::string folder_ = (dir_.Path() / "state/tunedeck/snapshots/").string();
};

TEST_F(SnapshotTest, WrittenSnapshotIsTheWindowsParameterFileAndReadsBackExactly) {
  const SnapshotRecord record = Record();
  const SnapshotWrite w = WriteSnapshot(folder_, record);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(fs::path(w.path).filename(), "20261216T074512.123456Z-id03-PROGRAM.VXP");
  EXPECT_EQ(FolderNames(folder_), std::vector<std::string>{fs::path(w.path).filename().string()});

  // The parameter section is what Save writes after READ of that block: the editor's values.
  IniFile save(dir_.File("save.VXP"));
  WriteParameterFile(save, ClampToEditorRanges(DecodeParameterValues(record.block)));
  const std::string text = ReadBytes(w.path);
  // Only the start of the file is compared, because the snapshot's own section follows the
  // parameter section.
  EXPECT_EQ(text.substr(0, save.Text().size()), save.Text());
  // Read as an ordinary parameter file, the snapshot gives the clamped 10, while the stored 5
  // survives only in the raw block checked below.
  EXPECT_EQ(ReadParameterFile(IniFile(w.path)).SAF, 10);

  // Our section keeps the raw bytes, the stored SAF of 5 and the offset among them.
  const SnapshotRead read = ReadSnapshot(w.path);
  ASSERT_TRUE(read.record) << read.error;
  EXPECT_EQ(*read.record, record);
  EXPECT_NE(text.find("\r\n[Tunedeck.Snapshot]\r\nTime=2026-12-16T07:45:12.123456Z\r\n"
                      "Port=/dev/pts/7\r\nID=3\r\nOperation=PROGRAM\r\nBlock=" +
                      BlockToHex(record.block) + "\r\nWritten=" + BlockToHex(record.written)),
            std::string::npos)
      << text;
}

TEST_F(SnapshotTest, WritesInTheSameMicrosecondKeepEveryBlockInOrder) {
  std::vector<std::string> paths;
  // The records share one time and differ in their first byte, so each block can be recognised
  // again in the list.
  for (std::uint8_t first : {0x01, 0x02, 0x03}) {
    SnapshotRecord r = Record();
    r.block[0] = first;
    const SnapshotWrite w = WriteSnapshot(folder_, r);
    ASSERT_TRUE(w.ok()) << w.error;
    paths.push_back(w.path);
  }
  const SnapshotList list = ListSnapshots(folder_);
  ASSERT_EQ(list.snapshots.size(), 3u);
  EXPECT_TRUE(list.problems.empty());
  for (std::size_t i = 0; i < 3; ++i) {
    // The list is newest first, the reverse of the writing order: index 0 must be the third write,
    // with first byte 3.
    EXPECT_EQ(list.snapshots[i].path, paths[2 - i]);
    EXPECT_EQ(list.snapshots[i].record.block[0], 3 - i);
  }
  // A taken time moves on by one microsecond per collision, in the record as well as in the name,
  // so the third write ends up at kTime + 2us.
  EXPECT_EQ(list.snapshots[0].record.time, kTime + 2us);
}

TEST_F(SnapshotTest, FailuresAreReportedAndLeaveNoFile) {
  WriteBytes(dir_.File("plain"), "x");
  struct Case {
    const char* what;
    std::string folder;
    SnapshotRecord record;
    const char* error;
  };
  SnapshotRecord bad_port = Record();
  bad_port.port = "a\nb";
  const std::vector<Case> cases = {
      {"no home", "", Record(), "neither XDG_STATE_HOME nor HOME"},
      {"a file where the folder goes", dir_.File("plain") + "/snapshots", Record(),
       "cannot create the folder"},
      {"ID out of range", folder_, Record(32), "ID 32 is not 0..31"},
      {"no operation", folder_, Record(3, ""), "no operation"},
      {"port that no INI line holds", folder_, bad_port, "Cannot save the snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SnapshotWrite w = WriteSnapshot(c.folder, c.record);
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.path.empty());
    EXPECT_NE(w.error.find(c.error), std::string::npos) << w.error;
    // Checks the fixture's folder after every case. Names of any kind count, so a temporary file
    // left by a refused record would fail here too.
    EXPECT_TRUE(FolderNames(folder_).empty());
  }
}

TEST_F(SnapshotTest, DefaultFolderFollowsTheStateHome) {
  struct Env {
    const char* name;
    // Empty optional means the variable was unset, which is different from set to an empty string
    // and has to be restored differently.
    std::optional<std::string> saved;
  };
  Env env[] = {{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}};
  for (Env& e : env) {
    if (const char* v = std::getenv(e.name)) {
      // Copied into a string because the pointer from getenv may no longer be valid once setenv
      // changes the variable.
      e.saved = v;
    }
  }
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  };
  // An absolute XDG_STATE_HOME wins, with or without a trailing slash. A relative one is ignored
  // in favour of HOME, and with neither usable the result is empty, the folder that WriteSnapshot
  // refuses with "neither XDG_STATE_HOME nor HOME".
  const Case cases[] = {
      {"/state", "/home/u", "/state/tunedeck/snapshots/"},
      {"/state/", "/home/u", "/state/tunedeck/snapshots/"},
      {"relative", "/home/u", "/home/u/.local/state/tunedeck/snapshots/"},
      {nullptr, "/home/u/", "/home/u/.local/state/tunedeck/snapshots/"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    c.xdg ? ::setenv("XDG_STATE_HOME", c.xdg, 1) : ::unsetenv("XDG_STATE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(DefaultSnapshotFolder(), c.folder);
  }
  // The environment belongs to the whole process, so later tests would see the last case's values
  // without this. The checks above are EXPECTs, which do not return early and so cannot skip it.
  for (const Env& e : env) {
    e.saved ? ::setenv(e.name, e.saved->c_str(), 1) : ::unsetenv(e.name);
  }
}

TEST_F(SnapshotTest, ReadRefusesADamagedSnapshot) {
  const SnapshotWrite w = WriteSnapshot(folder_, Record());
  ASSERT_TRUE(w.ok()) << w.error;
  const std::string good = ReadBytes(w.path);
  const std::string hex = BlockToHex(Record().block);
  // Changes the first match in a fresh copy of the good text, so damage does not add up from case
  // to case. The EXPECT catches a search text that has gone out of step with the file format.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* error;
  };
  // The Block cases cover one byte too few, one too many, and the right length with a character
  // that is not a hex digit. Among the times, 2026-02-30 is well formed but no calendar date, and
  // .123Z lacks three of the six required digits.
  const Case cases[] = {
      {replace("[Tunedeck.Snapshot]", "[Other]"), "not a snapshot"},
      {replace("Block=" + hex, "Block=" + hex.substr(2)), "Block is not 58 bytes"},
      {replace("Block=" + hex, "Block=" + hex + "00"), "Block is not 58 bytes"},
      {replace("Block=" + hex.substr(0, 2), "Block=G1"), "Block is not 58 bytes"},
      {replace("Written=", "Writ="), "Written is not 58 bytes"},
      {replace("ID=3", "ID=32"), "ID \"32\" is not 0..31"},
      {replace("ID=3", "ID=three"), "ID \"three\""},
      {replace("Operation=PROGRAM", "Operation="), "no Operation"},
      {replace("T07:45:12", "T25:45:12"), "is not a time"},
      {replace("2026-12-16", "2026-02-30"), "is not a time"},
      {replace(".123456Z", ".123Z"), "is not a time"},
      {replace("2026-12-16", "2262-04-12"), "is not a time"},
      // Beyond what the clock holds, not a wrapped-around date.
      {replace("2026-12-16T07:45:12", "2262-04-11T23:47:17"), "is not a time"},
      {replace("2026-12-16", "9999-12-31"), "is not a time"},
      {replace("2026-12-16", "1000-01-01"), "is not a time"},
  };
  const std::string path = dir_.File("damaged.VXP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WriteBytes(path, c.text);
    const SnapshotRead read = ReadSnapshot(path);
    EXPECT_FALSE(read.record);
    // The message has to start with the path, since a listing may report several files at once.
    EXPECT_NE(read.error.find(path + ": "), std::string::npos) << read.error;
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
  const SnapshotRead missing = ReadSnapshot(dir_.File("none.VXP"));
  EXPECT_FALSE(missing.record);
  EXPECT_NE(missing.error.find("no such file"), std::string::npos) << missing.error;
  // Lower-case hex, as a hand-edited file may have, reads the same block.
  std::string lower_hex = hex;
  for (char& c : lower_hex) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  WriteBytes(path, replace("Block=" + hex, "Block=" + lower_hex));
  const SnapshotRead lower = ReadSnapshot(path);
  ASSERT_TRUE(lower.record) << lower.error;
  EXPECT_EQ(lower.record->block, Record().block);
}

// The clock holds 1677..2262 in nanoseconds: a time beyond it is refused, never wrapped.
TEST(SnapshotTime, TimesBeyondTheClockAreRefused) {
  // The largest signed 64-bit nanosecond count ends at 23:47:16.854775807, so rounding down to
  // microseconds gives .854775. Rounding up would already leave the clock's range.
  const auto last = std::chrono::floor<std::chrono::microseconds>(SnapshotClock::time_point::max());
  EXPECT_EQ(FormatSnapshotTime(last), "2262-04-11T23:47:16.854775Z");
  EXPECT_EQ(ParseSnapshotTime("2262-04-11T23:47:16.854775Z"), last);
  EXPECT_EQ(ParseSnapshotTime("1700-01-01T00:00:00.000000Z"),
            SnapshotClock::time_point{std::chrono::sys_days{std::chrono::year{1700} / 1 / 1}});
  // The first text is one microsecond past the last time that fits; 1677-09-20 lies just before
  // the earliest one.
  for (const char* text :
       {"2262-04-11T23:47:16.854776Z", "2262-04-12T00:00:00.000000Z", "9999-12-31T23:59:59.999999Z",
        "1677-09-20T00:00:00.000000Z", "0000-01-01T00:00:00.000000Z"}) {
    EXPECT_EQ(ParseSnapshotTime(text), std::nullopt) << text;
  }
}

TEST(SnapshotTime, TheClocksLastYearsStillRead) {
  // Within two seconds of the upper end, and below in the first full year at the lower end: the
  // range check must not cut off more than the clock requires.
  const auto last = ParseSnapshotTime("2262-04-11T23:47:15.000000Z");
  ASSERT_TRUE(last);
  EXPECT_EQ(FormatSnapshotTime(*last), "2262-04-11T23:47:15.000000Z");
  EXPECT_TRUE(ParseSnapshotTime("1678-01-01T00:00:00.000000Z"));
}

TEST_F(SnapshotTest, AWriteLeavesOnlyItsFileAndSweepsADeadWritersLeftovers) {
  fs::create_directories(folder_);
  const pid_t child = fork();
  if (child == 0) {
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Until it is reaped, an ended child still occupies its process ID and could pass for a live
  // writer.
  waitpid(child, nullptr, 0);
  const std::string dead = ".snapshot-" + std::to_string(child) + "-a1b2c3";
  // This process's own ID stands for a writer that is still running, whose temporary file must be
  // left alone.
  const std::string alive = ".snapshot-" + std::to_string(getpid()) + "-d4e5f6";
  const std::string old_claim = "20250101T000000.000000Z-id01-set.VXP";
  const std::string new_claim = "20250101T000001.000000Z-id01-set.VXP";
  for (const std::string& name : {dead, alive, old_claim, new_claim}) {
    WriteBytes(folder_ + name, name.starts_with(".") ? "[Corvane]\r\nSTR1=" : "");
  }
  // The two empty claims have names only one second apart, so the file's modification time has to
  // decide: two minutes old is swept, just created is kept.
  fs::last_write_time(folder_ + old_claim, fs::file_time_type::clock::now() - 2min);

  const SnapshotWrite w = WriteSnapshot(folder_, Record());
  ASSERT_TRUE(w.ok()) << w.error;
  std::vector<std::string> names = FolderNames(folder_);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{alive, new_claim, fs::path(w.path).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  ASSERT_TRUE(ReadSnapshot(w.path).record);
}

TEST_F(SnapshotTest, ListIsNewestFirstFilteredByIdAndLimited) {
  // A folder that does not exist yet is an empty history, not an error. The last check below is
  // the contrast: a plain file in the folder's place is reported.
  EXPECT_TRUE(ListSnapshots(folder_).snapshots.empty());
  EXPECT_TRUE(ListSnapshots(folder_).error.empty());
  const std::int32_t ids[] = {1, 2, 1, 1};
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 4; ++i) {
    SnapshotRecord r = Record(ids[i], "set");
    r.time = kTime + std::chrono::seconds(i);
    paths.push_back(WriteSnapshot(folder_, r).path);
  }
  // Not snapshots: another extension, a hidden temporary file; a damaged one is reported.
  WriteBytes(folder_ + "notes.txt", "[Tunedeck.Snapshot]\r\n");
  WriteBytes(folder_ + ".20261216T074512.123456Z-id01-set.VXP", "");
  WriteBytes(folder_ + "hand-made.VXP", "[Corvane]\r\nSTR1=5\r\n");

  const SnapshotList all = ListSnapshots(folder_);
  ASSERT_EQ(all.snapshots.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all.snapshots[i].path, paths[3 - i]);
  }
  ASSERT_EQ(all.problems.size(), 1u);
  EXPECT_NE(all.problems[0].find("hand-made.VXP: not a snapshot"), std::string::npos);

  // Three snapshots have ID 1, at positions 0, 2 and 3. The limit of two applies after the filter
  // and keeps the newest, so position 0 drops out.
  const SnapshotList ones = ListSnapshots(folder_, 1, 2);
  ASSERT_EQ(ones.snapshots.size(), 2u);
  EXPECT_EQ(ones.snapshots[0].path, paths[3]);
  EXPECT_EQ(ones.snapshots[1].path, paths[2]);
  EXPECT_EQ(ListSnapshots(folder_, 2).snapshots.at(0).path, paths[1]);
  EXPECT_TRUE(ListSnapshots(folder_, 7).snapshots.empty());

  WriteBytes(dir_.File("file"), "");
  EXPECT_FALSE(ListSnapshots(dir_.File("file")).error.empty());
}

TEST(SnapshotChanges, ParametersByKeyNameAndBytesByIndex) {
  const ParameterBlock before = DeviceBlock();
  ParameterBlock after = before;
  EncodeParameterValues(ParameterValues{.STR1 = 70, .SAF = 200}, after);
  SetBlockOffset(after, 160);
  after[0] = 0x40;
  after[57] = 0xAB;
  const BlockChanges changes = DescribeChanges(before, after);
  // Parameters come first, then the bytes in index order. STR1 is stored doubled: 60 is 120
  // (0x78), bytes 07 08, and 70 is 140 (0x8C), bytes 08 0C. OFFSET 150 is 0x96 and 160 is 0xA0.
  // SAF is shown as the stored 5, not the editor's 10.
  EXPECT_EQ(ChangeLines(changes),
            (std::vector<std::string>{"STR1 60 -> 70", "SAF 5 -> 200", "OFFSET 150 -> 160",
                                      "byte 0: 30 -> 40", "byte 2: 07 -> 08", "byte 3: 08 -> 0C",
                                      "byte 12: 00 -> 0C", "byte 13: 05 -> 08", "byte 54: 09 -> 0A",
                                      "byte 55: 06 -> 00", "byte 57: 69 -> AB"}));
  // Once a parameter has changed, the summary leaves the bytes out, even bytes 0 and 57, which
  // belong to no parameter.
  EXPECT_EQ(ChangeSummary(changes), "STR1 60 -> 70, SAF 5 -> 200, OFFSET 150 -> 160");

  // The lowest bit of a doubled stretch and the uninterpreted bytes move no parameter.
  ParameterBlock quiet = before;
  // Turns 08 into 09, so the stored value goes from 120 to 121, which still halves to an STR1 of
  // 60.
  quiet[block::kStr1 + 1] |= 1;
  quiet[40] = 0;
  const BlockChanges bytes_only = DescribeChanges(before, quiet);
  EXPECT_TRUE(bytes_only.parameters.empty());
  EXPECT_EQ(ChangeSummary(bytes_only), "bytes 3, 40 only");

  const BlockChanges none = DescribeChanges(before, before);
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(ChangeSummary(none), "no change");
  EXPECT_TRUE(ChangeLines(none).empty());
}

}  // namespace
}  // namespace tunedeck
