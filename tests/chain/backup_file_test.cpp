// The robot backup file: written whole, read back exactly, refused when it cannot be taken as is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/chain/backup.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

// Writes a sample backup of two servos to a file in a fresh temporary folder, reads it back and
// compares the two as values and, in part, as text. The refusal test starts from a file just
// written and spoils one thing at a time, so each error can be put down to that edit. Sample()
// builds the same value on every call, so separate calls can be compared.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/tunedeck_backup_XXXXXX";
    dir_ = mkdtemp(name);
    path_ = dir_ + "/robot.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static RobotBackup Sample() {
    RobotBackup b;
    // Six decimals, so a time cut to milliseconds on the way would fail the comparison.
    b.time = *ParseSnapshotTime("2026-12-16T07:45:12.123456Z");
    b.port = "/dev/ttyUSB0";
    b.tool_version = ToolVersion();
    // The second servo differs from the first in its offset and in byte 50, so blocks swapped or
    // written twice would show.
    ParameterBlock other = VirtualDevice::DefaultBlock();
    SetBlockOffset(other, 120);
    other[50] = 0x0E;
    b.servos = {{1, VirtualDevice::DefaultBlock()}, {17, other}};
    return b;
  }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST_F(BackupFileTest, ReadsBackExactlyWhatWasWritten) {
  // An empty string means the file was written.
  ASSERT_EQ(WriteBackup(path_, Sample()), "");
  const std::string text = Text();
  EXPECT_NE(text.find("[Backup]\r\nTime=2026-12-16T07:45:12.123456Z\r\nPort=/dev/ttyUSB0\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("[Servo.17]\r\nSTR1="), std::string::npos);
  EXPECT_NE(text.find("Offset=120\r\nBlock=" + BlockToHex(Sample().servos[1].block)),
            std::string::npos);
  EXPECT_TRUE(IsRobotBackup(path_));
  const BackupRead read = ReadBackup(path_);
  ASSERT_TRUE(read.backup) << read.error;
  EXPECT_EQ(*read.backup, Sample());
}

// A backup without a Tool line, or with an empty version, is written as "tunedeck " and read
// with its trailing space trimmed: it must still come back with no version, not "tunedeck".
TEST_F(BackupFileTest, NoToolVersionReadsBackAsNone) {
  RobotBackup sample = Sample();
  sample.tool_version.clear();
  ASSERT_EQ(WriteBackup(path_, sample), "");
  BackupRead read = ReadBackup(path_);
  ASSERT_TRUE(read.backup) << read.error;
  EXPECT_EQ(*read.backup, sample);

  std::string text = Text();
  // Removes the whole line with its \r\n: with "Tool=" at 80 and the line's end at 100, 100 + 2 -
  // 80 = 22 characters go.
  text.erase(text.find("Tool="), text.find("\r\n", text.find("Tool=")) + 2 - text.find("Tool="));
  Put(text);
  read = ReadBackup(path_);
  ASSERT_TRUE(read.backup) << read.error;
  EXPECT_EQ(read.backup->tool_version, "");
  ASSERT_EQ(WriteBackup(path_, *read.backup), "");
  const BackupRead again = ReadBackup(path_);
  ASSERT_TRUE(again.backup) << again.error;
  EXPECT_EQ(*again.backup, *read.backup);
}

TEST_F(BackupFileTest, RefusesWhatItCannotTakeExactly) {
  ASSERT_EQ(WriteBackup(path_, Sample()), "");
  const std::string good = Text();
  const std::string hex = BlockToHex(VirtualDevice::DefaultBlock());
  struct Case {
    const char* name;
    std::string from;  // replaced in the good file by `to`
    std::string to;
    const char* error;
  };
  // Edits hit the first match, and servo 1 is written first. ShortBlock drops the two digits of
  // one byte, leaving 57. The Edited rows change a readable line but not Block, so the two
  // disagree.
  const Case cases[] = {
      {"NoBackupSection", "[Backup]", "[Backed]", "not a robot backup"},
      {"BadTime", "Time=2026-12-16T07:45:12.123456Z", "Time=yesterday", "Time"},
      {"BadId", "[Servo.17]", "[Servo.32]", "does not name an ID"},
      {"LeadingZero", "[Servo.17]", "[Servo.017]", "does not name an ID"},
      {"ShortBlock", "Block=" + hex, "Block=" + hex.substr(2), "Block is not 58 bytes"},
      {"UnsoundBlock", "Block=" + hex, "Block=FF" + hex.substr(2), "above 0F"},
      {"EditedParameter", "[Servo.1]\r\nSTR1=60", "[Servo.1]\r\nSTR1=61", "STR1"},
      {"EditedOffset", "Offset=170", "Offset=171", "Offset"},
      {"NoServo", "[Servo.1]", "[Other.1]", "no [Servo.N]"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    // A row whose text is no longer in the file must fail here; replace() at npos would throw.
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    // Both sections have to go, and the table's edit renames only the first. "[Servo.17]" is 10
    // characters long.
    if (std::string(c.name) == "NoServo") {
      const std::size_t second = text.find("[Servo.17]");
      text.replace(second, 10, "[Other.17]");
    }
    Put(text);
    const BackupRead read = ReadBackup(path_);
    EXPECT_FALSE(read.backup) << c.name;
    EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
  }
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  Put(std::string("\0\xff[Backup\n", 10));
  EXPECT_FALSE(ReadBackup(path_).backup);
  EXPECT_FALSE(ReadBackup(dir_ + "/none.ini").backup);
  EXPECT_FALSE(IsRobotBackup(dir_));
}

}  // namespace
}  // namespace tunedeck
