// Writing commands on a chain of servos 1, 4 and 9 over a faulty line: the fault spoils one
// exchange of the servo a command works on, and each servo ends unchanged or exactly as asked,
// exit 0 only when all are as asked, and every replaced block has a snapshot that holds it. An ID
// write, which reaches every servo on the line, goes out only to a servo alone.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/chain/backup.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kTarget = 4;

struct ChainState {
  std::vector<std::int32_t> ids;
  std::vector<ParameterBlock> blocks;
  bool operator==(const ChainState&) const = default;
};

ChainState StateOf(const VirtualDevice& d) {
  ChainState s;
  for (const ServoState& servo : d.Servos()) {
    s.ids.push_back(servo.id);
    s.blocks.push_back(servo.block);
  }
  return s;
}

std::string Show(const ChainState& s) {
  std::string text;
  for (std::size_t i = 0; i < s.ids.size(); ++i) {
    text += "ID " + std::to_string(s.ids[i]) + " " + BlockToHex(s.blocks[i]) + "\n";
  }
  return text;
}

// --- every block-writing command x every fault, at ID 4 of the chain ---

struct BlockCommand {
  const char* name;
  std::vector<std::string> args;  // FILE, SNAPSHOT and BACKUP stand for the fixture's files
};

const BlockCommand kBlockCommands[] = {
    {"Program", {"program", "--id", "4", "FILE"}},
    {"Set", {"set", "--id", "4", "STR1=80"}},
    {"OffsetStep", {"offset", "--id", "4", "+1"}},
    {"OffsetValue", {"offset", "--id", "4", "150"}},
    {"Restore", {"restore", "SNAPSHOT", "--id", "4"}},
    {"RestoreRobot", {"restore", "BACKUP"}},
};

struct ChainFault {
  const char* name;
  const char* fault;  // ParseFault text; the row is the table's
};

const ChainFault kChainFaults[] = {
    {"Digits", "digits:1@4"},   {"HighBytes", "garbage:1@4"}, {"Lost", "lost:1@4"},
    {"Silent", "silent:1@4"},   {"Late", "late:1@4"},         {"Long", "long:1@4"},
    {"Collide", "collide:1@4"}, {"NoStore", "nostore:1@4"},
};

constexpr FrameKind kRows[] = {FrameKind::kBlockRead, FrameKind::kBlockWrite};

class ChainFaultTableTest
    : public ::testing::TestWithParam<std::tuple<BlockCommand, ChainFault, FrameKind>> {
 protected:
  void SetUp() override {
    WriteText(dir_.File("arm.VXP"),
              "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
              "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
              "LIM_R=5000\r\n");
    SnapshotRecord record;
    record.time = SnapshotClock::now();
    record.port = "/dev/ttyUSB0";
    record.id = kTarget;
    record.operation = "set";
    record.block = Variant(3);
    record.written = VirtualDevice::DefaultBlock();
    const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
    ASSERT_TRUE(saved.ok()) << saved.error;
    snapshot_ = saved.path;
    RobotBackup backup;
    backup.time = SnapshotClock::now();
    backup.port = "/dev/ttyUSB0";
    backup.tool_version = "test";
    backup.servos = {
        {1, VirtualDevice::DefaultBlock()}, {4, Variant(5)}, {9, VirtualDevice::DefaultBlock()}};
    ASSERT_EQ(WriteBackup(dir_.File("robot-backup.ini"), backup), "");
  }

  ProcessRun Run(const std::string& port, const std::string& state) {
    std::vector<std::string> args{"--port", port};
    for (const std::string& a : std::get<0>(GetParam()).args) {
      args.push_back(a == "FILE"       ? dir_.File("arm.VXP")
                     : a == "SNAPSHOT" ? snapshot_
                     : a == "BACKUP"   ? dir_.File("robot-backup.ini")
                                       : a);
    }
    return Cli(args, "", {{"XDG_STATE_HOME", state}});
  }

  // What the command asks for, from a clean line; once per command.
  ChainState Asked() {
    static std::map<std::string, ChainState> asked;
    const std::string name = std::get<0>(GetParam()).name;
    if (const auto it = asked.find(name); it != asked.end()) {
      return it->second;
    }
    std::string port;
    auto clean = StartChain({1, 4, 9}, port);
    const ProcessRun r = Run(port, dir_.File("state-clean"));
    EXPECT_EQ(r.status, 0) << Describe(r);
    asked[name] = StateOf(*clean);
    return asked[name];
  }

  TempDir dir_;
  std::string snapshot_;
};

TEST_P(ChainFaultTableTest, EachServoUnchangedOrAsAskedAndTheFormerBlockKept) {
  const auto& [command, fault, row] = GetParam();
  const ChainState asked = Asked();
  std::string port;
  auto device = StartChain({1, 4, 9}, port);
  const ChainState before = StateOf(*device);
  ASSERT_NE(asked, before) << "the command must change the chain for the table to show a fault";

  device->InjectFault(ParseFault(fault.fault)->OnlyFor(row));
  const std::string state = dir_.File("state-fault");
  const ProcessRun r = Run(port, state);
  const ChainState after = StateOf(*device);
  device->Stop();

  ASSERT_EQ(after.ids, before.ids) << "no ID may change\n" << Describe(r);
  for (std::size_t i = 0; i < after.ids.size(); ++i) {
    EXPECT_TRUE(after.blocks[i] == before.blocks[i] || after.blocks[i] == asked.blocks[i])
        << "ID " << after.ids[i] << " is neither as it was nor as asked\n"
        << Show(after) << Describe(r);
  }
  if (r.status == 0) {
    EXPECT_EQ(after, asked) << "exit 0, but not as asked\n" << Show(after) << Describe(r);
  } else {
    EXPECT_EQ(r.status, 1) << Describe(r);
  }
  // A fault the line shakes off (a spoilt read read again, a lost answer read back) ends as
  // asked; a block the servo never took ends as it was.
  const bool on_read = row == FrameKind::kBlockRead;
  const std::string kind = std::string(fault.fault).substr(0, std::string(fault.fault).find(':'));
  const bool never_taken = on_read ? (kind == "silent" || kind == "lost" || kind == "late")
                                   : (kind == "silent" || kind == "nostore");
  if (never_taken) {
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(after, before) << Show(after);
  } else {
    EXPECT_EQ(r.status, 0) << Describe(r);
  }
  for (std::size_t i = 0; i < after.ids.size(); ++i) {
    if (after.blocks[i] == before.blocks[i]) {
      continue;
    }
    bool kept = false;
    for (const SnapshotEntry& e :
         ListSnapshots(state + "/tunedeck/snapshots", after.ids[i]).snapshots) {
      kept |= e.record.block == before.blocks[i];
    }
    EXPECT_TRUE(kept) << "no snapshot holds the block ID " << after.ids[i] << " had\n"
                      << Describe(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Chain, ChainFaultTableTest,
                         ::testing::Combine(::testing::ValuesIn(kBlockCommands),
                                            ::testing::ValuesIn(kChainFaults),
                                            ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name +
                                  (std::get<2>(info.param) == FrameKind::kBlockRead ? "OnRead"
                                                                                    : "OnWrite");
                         });

// --- an ID write goes out only to a servo alone ---

struct IdWriter {
  const char* name;
  std::vector<std::string> args;  // BACKUP and PROFILE stand for the fixture's files
};

const IdWriter kIdWriters[] = {
    {"IdSet", {"id", "--set", "7"}},
    {"Replace", {"replace", "--id", "4", "--from", "BACKUP"}},
    {"Line", {"line", "PROFILE", "--yes", "--wait", "1"}},
};

// A fault on one servo's answers while the bus is asked: one lost or silent answer is asked
// again, so a servo is never missed and the ID write never goes out.
const char* const kCensusFaults[] = {"", "lost:1@", "silent:1@", "late:1@"};

class ChainIdWriteTest : public ::testing::TestWithParam<
                             std::tuple<IdWriter, std::vector<std::int32_t>, const char*>> {};

TEST_P(ChainIdWriteTest, RefusedWithWhatAnswersAndNoIdChanged) {
  const auto& [writer, ids, fault] = GetParam();
  TempDir dir;
  RobotBackup backup;
  backup.time = SnapshotClock::now();
  backup.port = "/dev/ttyUSB0";
  backup.tool_version = "test";
  backup.servos = {{4, Variant(5)}};
  ASSERT_EQ(WriteBackup(dir.File("robot-backup.ini"), backup), "");
  WriteText(dir.File("robot.ini"), "[Robot]\nName=one\n[Joint.base]\nID=5\nOffset=180\n");
  std::string port;
  auto device = StartChain(ids, port);
  const ChainState before = StateOf(*device);
  if (*fault != '\0') {
    // At the last servo of the chain, on the frame the census asks it with.
    device->InjectFault(
        ParseFault(fault + std::to_string(ids.back()))->OnlyFor(FrameKind::kStretchRead));
  }
  std::vector<std::string> args{"--port", port};
  for (const std::string& a : writer.args) {
    args.push_back(a == "BACKUP"    ? dir.File("robot-backup.ini")
                   : a == "PROFILE" ? dir.File("robot.ini")
                                    : a);
  }
  const ProcessRun r = Cli(args, "", {{"XDG_STATE_HOME", dir.File("state")}});
  const ChainState after = StateOf(*device);
  std::size_t id_writes = 0;
  for (const FrameLogEntry& e : device->Log()) {
    id_writes += ClassifyFrame(e.bytes) == FrameKind::kIdWrite;
  }
  device->Stop();
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(after, before) << Show(after);
  EXPECT_EQ(id_writes, 0u);
  std::string list;
  for (const std::int32_t id : ids) {
    list += (list.empty() ? "" : ", ") + std::to_string(id);
  }
  const std::string says = std::to_string(ids.size()) + " servos answer (" + list +
                           "): connect the servo to renumber alone";
  EXPECT_NE((r.out + r.err).find(says), std::string::npos) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainIdWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kIdWriters),
                                            ::testing::Values(std::vector<std::int32_t>{2, 3},
                                                              std::vector<std::int32_t>{1, 4, 9}),
                                            ::testing::ValuesIn(kCensusFaults)),
                         [](const auto& info) {
                           std::string fault = std::get<2>(info.param);
                           fault = fault.empty() ? "Clean" : fault.substr(0, fault.find(':'));
                           fault[0] = static_cast<char>(std::toupper(fault[0]));
                           return std::string(std::get<0>(info.param).name) +
                                  std::to_string(std::get<1>(info.param).size()) + fault;
                         });

// --- the ID write on a servo alone, under faults: confirmed by the bus, or said what it holds ---

struct IdFault {
  const char* name;
  const char* fault;
  FrameKind row;
  int status;
  const char* says;  // on standard error
};

class IdWriteFaultTest : public ::testing::TestWithParam<IdFault> {};

TEST_P(IdWriteFaultTest, TheServoHoldsItsOldIdOrTheNewOneAndSaysWhich) {
  const IdFault& c = GetParam();
  std::string port;
  auto device = StartChain({2}, port);
  device->InjectFault(ParseFault(c.fault)->OnlyFor(c.row));
  const ProcessRun r = Cli({"--port", port, "id", "--set", "7"});
  const std::int32_t held = device->Servos().at(0).id;
  device->Stop();
  EXPECT_EQ(r.status, c.status) << Describe(r);
  EXPECT_EQ(held, r.status == 0 ? 7 : 2) << Describe(r);
  EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(Faults, IdWriteFaultTest,
                         ::testing::Values(IdFault{"LostAnswer", "lost:1", FrameKind::kIdWrite, 0,
                                                   "the servo now holds ID 7"},
                                           IdFault{"LateAnswer", "late:1", FrameKind::kIdWrite, 0,
                                                   "the servo now holds ID 7"},
                                           IdFault{"Silent", "silent:1", FrameKind::kIdWrite, 1,
                                                   "still ID 2"},
                                           IdFault{"GarbledIdRead", "garbage:1", FrameKind::kIdRead,
                                                   1, "connect the servo to renumber alone"},
                                           IdFault{"LostIdRead", "lost:1", FrameKind::kIdRead, 1,
                                                   "connect the servo to renumber alone"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- replace: the block under the present ID first, then the ID; a failure says what is held ---

TEST(ReplaceOrder, TheBlockFirstThenTheIdAndAFailureSaysWhatTheServoHolds) {
  TempDir dir;
  RobotBackup backup;
  backup.time = SnapshotClock::now();
  backup.port = "/dev/ttyUSB0";
  backup.tool_version = "test";
  backup.servos = {{4, Variant(5)}};
  const std::string file = dir.File("robot-backup.ini");
  ASSERT_EQ(WriteBackup(file, backup), "");
  struct Case {
    const char* name;
    const char* fault;
    FrameKind row;
    std::int32_t id;
    bool new_block;
    const char* says;
  };
  const Case cases[] = {
      {"clean", "", FrameKind::kIdRead, 4, true, ""},
      // The block never stored: nothing renamed.
      {"nostore", "nostore:1", FrameKind::kBlockWrite, 13, false,
       "the servo still holds ID 13 and a block that differs"},
      // The block is in; the ID write got no answer and did not take.
      {"id write silent", "silent:1", FrameKind::kIdWrite, 13, true, "still ID 13"},
      // Its answer lost, but the bus shows the new ID alone.
      {"id write lost", "lost:1", FrameKind::kIdWrite, 4, true, ""},
      // The block write's answer lost: the read-back shows it in, and the ID follows.
      {"block write lost", "lost:1", FrameKind::kBlockWrite, 4, true,
       "written (its answer was lost)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string port;
    auto device = StartChain({13}, port);
    if (*c.fault != '\0') {
      device->InjectFault(ParseFault(c.fault)->OnlyFor(c.row));
    }
    const std::string state = dir.File(std::string("state-") + c.name);
    const ProcessRun r = Cli({"--port", port, "replace", "--id", "4", "--from", file}, "",
                             {{"XDG_STATE_HOME", state}});
    const ServoState s = device->Servos().at(0);
    // The block write went out to the ID the servo had, before any ID write.
    std::vector<FrameKind> writes;
    for (const FrameLogEntry& e : device->Log()) {
      const std::optional<FrameKind> k = ClassifyFrame(e.bytes);
      if (k == FrameKind::kBlockWrite) {
        EXPECT_EQ(e.bytes[0] & kIdMask, 13);
        writes.push_back(*k);
      } else if (k == FrameKind::kIdWrite) {
        writes.push_back(*k);
      }
    }
    device->Stop();
    EXPECT_EQ(s.id, c.id) << Describe(r);
    EXPECT_EQ(s.block == Variant(5), c.new_block) << Describe(r);
    EXPECT_EQ(r.status, c.id == 4 && c.new_block ? 0 : 1) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), FrameKind::kBlockWrite);
    if (c.new_block) {
      // The servo's real former block, kept under the joint's ID.
      const SnapshotList list = ListSnapshots(state + "/tunedeck/snapshots", 4);
      ASSERT_EQ(list.snapshots.size(), 1u) << Describe(r);
      EXPECT_EQ(list.snapshots[0].record.block, VirtualDevice::DefaultBlock());
    }
  }
}

// --- scan and backup: one lost or late answer neither loses nor misnames a servo ---

struct ReadingFault {
  const char* name;
  const char* fault;
  std::optional<FrameKind> row;  // none: the first frame of ID 4's, whatever it is
};

class ReadingCommandTest : public ::testing::TestWithParam<ReadingFault> {};

TEST_P(ReadingCommandTest, OneSpoiltAnswerAtIdFourLosesNoServoAndKeepsNoSpoiltBlock) {
  TempDir dir;
  for (const char* command : {"scan", "backup"}) {
    SCOPED_TRACE(command);
    std::string port;
    auto device = StartChain({1, 4, 9}, port);
    Fault fault = *ParseFault(GetParam().fault);
    if (GetParam().row) {
      fault = fault.OnlyFor(*GetParam().row);
    }
    device->InjectFault(fault);
    std::vector<std::string> args{"--port", port, command};
    const std::string file = dir.File(std::string("robot-") + GetParam().name + ".ini");
    if (std::string(command) == "backup") {
      args.insert(args.end(), {"-o", file});
    }
    const ProcessRun r = Cli(args);
    device->Stop();
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out.find("share"), std::string::npos) << Describe(r);
    if (std::string(command) == "scan") {
      EXPECT_NE(r.out.find("3 servos on "), std::string::npos) << Describe(r);
    } else {
      EXPECT_NE(r.out.find("BACKUP OK: 3 servos"), std::string::npos) << Describe(r);
      const BackupRead read = ReadBackup(file);
      ASSERT_TRUE(read.backup) << read.error;
      ASSERT_EQ(read.backup->servos.size(), 3u);
      // Each block as the servo holds it: never a spoilt read.
      for (const BackupServo& servo : read.backup->servos) {
        EXPECT_EQ(servo.block, VirtualDevice::DefaultBlock()) << "ID " << servo.id;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadingCommandTest,
    ::testing::Values(ReadingFault{"Lost", "lost:1@4", std::nullopt},
                      ReadingFault{"Late", "late:1@4", std::nullopt},
                      ReadingFault{"Digits", "digits:1@4", std::nullopt},
                      // A block answer with bytes trailing it is read again, never kept.
                      ReadingFault{"TrailingBlock", "long:1@4", FrameKind::kBlockRead},
                      ReadingFault{"HighBytes", "garbage:1@4", FrameKind::kBlockRead}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck

namespace tunedeck {
namespace {

// --- smaller faults: refused before anything is sent ---

TEST(ChainTrustInput, SlipsInTheCommandLineOrTheFilesAreRefusedBeforeTheBus) {
  TempDir dir;
  std::string port;
  auto device = StartChain({1, 4, 9}, port);
  RobotBackup backup;
  backup.time = SnapshotClock::now();
  backup.port = "/dev/ttyUSB0";
  backup.tool_version = "test";
  backup.servos = {{1, VirtualDevice::DefaultBlock()}, {4, Variant(5)}};
  const std::string twice = dir.File("twice.ini");
  ASSERT_EQ(WriteBackup(twice, backup), "");
  {
    // The section of ID 4 once more, at the end (line numbers count from 1).
    std::ifstream in(twice, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("[Servo.4]");
    ASSERT_NE(at, std::string::npos);
    WriteText(twice, text + text.substr(at));
  }
  WriteText(dir.File("empty.ini"), "");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"restore", twice}, "] is given twice (first on line "},
      {{"set", "--id", "4", "STR1=80", "STR1=81"}, "STR1 given twice"},
      {{"scan", "--ids", "1,1"}, "ID 1 is given twice"},
      {{"backup", "--ids", "3-5,4", "-o", dir.File("b.ini")}, "ID 4 is given twice"},
      {{"teach", "--ids", "", "--yes", "--seconds", "1"}, "an empty ID range"},
      {{"restore", dir.File("none.ini")}, "no such file"},
      {{"restore", dir.File("empty.ini")}, "empty file"},
      {{"backup", "-o", dir.File("no-folder/robot.ini")}, "no such folder"},
      {{"teach", "--margin", "wide"}, "--margin: a number from 0 to 4000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--port", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    device->ClearLog();
    const ProcessRun r = Cli(args, "", {{"XDG_STATE_HOME", dir.File("state")}});
    EXPECT_EQ(r.status, 2) << c.args[0] << "\n" << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    EXPECT_TRUE(device->Log().empty()) << c.args[0] << ": something was sent";
  }
  device->Stop();
}

}  // namespace
}  // namespace tunedeck
