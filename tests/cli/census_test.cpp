// One servo means one: a command for one servo given no --id asks the whole bus first and acts
// only when exactly one servo answers; an ID write is not fooled by a servo that answers late;
// a command given --id sends nothing but its own frames.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/chain/backup.h"
#include "core/device/id_list.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using nlohmann::json;

// What a command could have changed on a servo.
struct ServoLook {
  std::int32_t id;
  ParameterBlock block;
  std::int32_t target;
  std::int32_t stretch;
  std::int32_t speed;
  bool free;
  bool operator==(const ServoLook&) const = default;
};

std::vector<ServoLook> Look(const VirtualDevice& d) {
  std::vector<ServoLook> look;
  for (const ServoState& s : d.Servos()) {
    look.push_back(
        {s.id, s.block, s.motion.target, s.motion.stretch, s.motion.speed, s.motion.free});
  }
  return look;
}

// Every command that acts on one servo and may be given no --id. FILE stands for a whole
// parameter file.
struct OneServoCommand {
  const char* name;
  std::vector<std::string> args;
  int status = 0;  // with --id on a servo alone
};

const OneServoCommand kOneServoCommands[] = {
    {"Id", {"id"}},
    {"Read", {"read"}},
    {"Program", {"program", "FILE"}},
    {"Set", {"set", "STR1=60"}},
    {"Move", {"move", "7000"}},
    {"Stretch", {"stretch", "70"}},
    {"Speed", {"speed", "70"}},
    {"Free", {"free"}},
    {"Watch", {"watch", "--count", "1"}},
    {"Offset", {"offset", "+1"}},
    // Nobody moves the joint: the range taught is too narrow to write.
    {"Teach", {"teach", "--yes", "--seconds", "0.2"}, 1},
    // The file and the servo differ.
    {"Diff", {"diff", "FILE"}, 1},
};

std::vector<std::string> Args(const OneServoCommand& command, const std::string& file) {
  std::vector<std::string> args;
  for (const std::string& a : command.args) {
    args.push_back(a == "FILE" ? file : a);
  }
  return args;
}

void WriteArmFile(const std::string& path) {
  WriteText(path,
            "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
            "LIM_R=5000\r\n");
}

struct ChainCase {
  const char* name;
  Wire wire;
  std::vector<std::int32_t> ids;
};

// On AND wiring a servo 0 wins every ID read (0 AND anything is 0); on OR wiring 2 OR 3 reads
// as 3: either way the ID read names one servo that is really there.
const ChainCase kChains[] = {
    {"And0To5", Wire::kAnd, {0, 1, 2, 3, 4, 5}},
    {"Or2And3", Wire::kOr, {2, 3}},
};

class WithoutIdTest : public ::testing::TestWithParam<std::tuple<OneServoCommand, ChainCase>> {};

TEST_P(WithoutIdTest, SeveralServosAreNamedAndNothingIsWritten) {
  const auto& [command, chain] = GetParam();
  TempDir dir;
  WriteArmFile(dir.File("arm.VXP"));
  std::string port;
  auto device = StartChain(chain.ids, port, chain.wire);
  const std::vector<ServoLook> before = Look(*device);
  std::vector<std::string> args{"--port", port, "--json"};
  for (const std::string& a : Args(command, dir.File("arm.VXP"))) {
    args.push_back(a);
  }
  const ProcessRun r = Cli(args, "", {{"XDG_STATE_HOME", dir.File("state")}});
  const std::vector<ServoLook> after = Look(*device);
  const std::vector<FrameLogEntry> log = device->Log();
  device->Stop();

  EXPECT_EQ(r.status, 2) << Describe(r);
  const json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << Describe(r);
  EXPECT_EQ(j["error"]["code"], "several-servos") << j;
  const std::string advice =
      std::string(command.name) == "Id" ? "connect one servo alone to read its ID" : "give --id N";
  EXPECT_EQ(j["error"]["message"], ServosAnswerText(chain.ids) + ": " + advice) << j;
  EXPECT_EQ(after, before);
  // Only the census went out: reads that change nothing.
  for (const FrameLogEntry& e : log) {
    const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
    EXPECT_TRUE(kind == FrameKind::kStretchRead || kind == FrameKind::kSpeedRead)
        << HexBytes(e.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, WithoutIdTest,
                         ::testing::Combine(::testing::ValuesIn(kOneServoCommands),
                                            ::testing::ValuesIn(kChains)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// With --id the command sends its own frames only, each to that ID: neither the census, which
// asks every ID, nor the ID read.
class WithIdTest : public CliTest, public ::testing::WithParamInterface<OneServoCommand> {};

TEST_P(WithIdTest, SendsNoCensus) {
  WriteArmFile(dir_.File("arm.VXP"));
  std::vector<std::string> args = Args(GetParam(), dir_.File("arm.VXP"));
  args.insert(args.end(), {"--id", std::to_string(kId)});
  device_->ClearLog();
  const ProcessRun r = CliOnPort(args, {{"XDG_STATE_HOME", dir_.File("state")}});
  EXPECT_EQ(r.status, GetParam().status) << Describe(r);
  const std::vector<FrameLogEntry> log = device_->Log();
  EXPECT_FALSE(log.empty());
  for (const FrameLogEntry& e : log) {
    ASSERT_TRUE(ClassifyFrame(e.bytes)) << HexBytes(e.bytes);
    EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kIdRead);
    EXPECT_EQ(e.bytes[0] & kIdMask, kId) << HexBytes(e.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, WithIdTest,
                         ::testing::ValuesIn(kOneServoCommands + 1, std::end(kOneServoCommands)),
                         [](const auto& info) { return std::string(info.param.name); });

// --- an ID write and a servo that answers 150 ms late ---

struct LateIdWriter {
  const char* name;
  std::vector<std::string> args;  // BACKUP and PROFILE stand for the fixture's files
};

const LateIdWriter kLateIdWriters[] = {
    {"IdSet", {"id", "--set", "7"}},
    {"Replace", {"replace", "--id", "7", "--from", "BACKUP"}},
    {"Line", {"line", "PROFILE", "--yes", "--wait", "1"}},
};

struct LateChain {
  const char* name;
  Wire wire;
  std::vector<std::int32_t> ids;
  std::int32_t late;  // the servo that answers late
};

const LateChain kLateChains[] = {
    {"And", Wire::kAnd, {1, 3}, 1},
    {"Or", Wire::kOr, {2, 3}, 2},
};

class LateServoTest : public ::testing::TestWithParam<std::tuple<LateIdWriter, LateChain>> {};

TEST_P(LateServoTest, RefusesTheIdWrite) {
  const auto& [writer, chain] = GetParam();
  TempDir dir;
  RobotBackup backup;
  backup.time = SnapshotClock::now();
  backup.port = "/dev/ttyUSB0";
  backup.tool_version = "test";
  backup.servos = {{7, VirtualDevice::DefaultBlock()}};
  ASSERT_EQ(WriteBackup(dir.File("robot-backup.ini"), backup), "");
  WriteText(dir.File("robot.ini"), "[Robot]\nName=one\n[Joint.base]\nID=7\nOffset=180\n");
  std::string port;
  auto device = StartChain(chain.ids, port, chain.wire);
  const std::vector<ServoLook> before = Look(*device);
  // Every frame the late servo answers alone. The ID read, which every servo answers at once,
  // is left alone: the virtual device would hold back the other servo's answer to it as well.
  for (const FrameKind row : {FrameKind::kStretchRead, FrameKind::kSpeedRead, FrameKind::kBlockRead,
                              FrameKind::kBlockWrite}) {
    device->InjectFault(Fault(FaultKind::kLate, Fault::kEveryFrame).OnlyFor(row).ForId(chain.late));
  }
  std::vector<std::string> args{"--port", port};
  for (const std::string& a : writer.args) {
    args.push_back(a == "BACKUP"    ? dir.File("robot-backup.ini")
                   : a == "PROFILE" ? dir.File("robot.ini")
                                    : a);
  }
  const ProcessRun r = Cli(args, "", {{"XDG_STATE_HOME", dir.File("state")}});
  const std::vector<ServoLook> after = Look(*device);
  std::size_t writes = 0;
  for (const FrameLogEntry& e : device->Log()) {
    const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
    writes += kind == FrameKind::kIdWrite || kind == FrameKind::kBlockWrite;
  }
  device->Stop();
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE((r.out + r.err).find("a servo answers late: connect the servo to renumber alone"),
            std::string::npos)
      << Describe(r);
  EXPECT_EQ(writes, 0u);
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Chains, LateServoTest,
                         ::testing::Combine(::testing::ValuesIn(kLateIdWriters),
                                            ::testing::ValuesIn(kLateChains)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tunedeck
