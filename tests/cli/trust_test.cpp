// Writing commands against a faulty line: the device ends unchanged or exactly as asked, exit 0
// only when it is as asked, and every replaced block has a snapshot that holds it. Input the
// device cannot take exactly is refused before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/device/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int32_t kId = 3;

// What the command asks for, then what the fault leaves.
enum class Expect : std::uint8_t {
  kUnchanged,  // exit 1, device as before
  kAsked,      // exit 0, device as asked
  kEither,     // one of the two, exit 0 only when as asked
};

struct Command {
  const char* name;
  std::vector<std::string> args;  // FILE, SNAPSHOT and PROFILE stand for the fixture's files
  FrameKind read;                 // the read a garbled answer spoils
  FrameKind write;                // the write whose answer the fault spoils
};

struct FaultCase {
  const char* name;
  std::function<void(VirtualDevice&, const Command&)> inject;
  // By command name; commands not listed expect kUnchanged.
  std::vector<std::pair<const char*, Expect>> expect;
};

const Command kWriters[] = {
    {"Program", {"program", "FILE"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"Set", {"set", "--id", "3", "STR1=80"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"OffsetStep", {"offset", "+1"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"OffsetValue", {"offset", "--id", "3", "150"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"Restore", {"restore", "SNAPSHOT"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"IdSet", {"id", "--set", "9"}, FrameKind::kIdRead, FrameKind::kIdWrite},
    {"Line",
     {"line", "PROFILE", "--yes", "--wait", "1"},
     FrameKind::kBlockRead,
     FrameKind::kBlockWrite},
};

const FaultCase kFaults[] = {
    {"GarbageOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kGarbage).OnlyFor(c.read));
     },
     // The line retries a failed joint once; an ID read's random byte may name the device.
     {{"Line", Expect::kAsked}, {"IdSet", Expect::kEither}}},
    {"CollideOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kCollide).OnlyFor(c.read));
     },
     {{"Line", Expect::kAsked}}},
    {"LongOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLong).OnlyFor(c.read));
     },
     {{"Line", Expect::kAsked}}},
    {"Two", [](VirtualDevice& d, const Command&) { d.SetSecondDevice(true); }, {}},
    {"NoStore",
     [](VirtualDevice& d, const Command&) { d.InjectFault(*ParseFault("nostore")); },
     {{"IdSet", Expect::kAsked}}},
    {"LongOnWrite",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLong).OnlyFor(c.write));
     },
     {{"Program", Expect::kAsked},
      {"Set", Expect::kAsked},
      {"OffsetStep", Expect::kAsked},
      {"OffsetValue", Expect::kAsked},
      {"Restore", Expect::kAsked},
      {"IdSet", Expect::kAsked},
      {"Line", Expect::kAsked}}},
    {"LateOnWrite",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLate).OnlyFor(c.write));
     },
     // The device stored it: the read-back says so. The ID write has no such read-back.
     {{"Program", Expect::kAsked},
      {"Set", Expect::kAsked},
      {"OffsetStep", Expect::kAsked},
      {"OffsetValue", Expect::kAsked},
      {"Restore", Expect::kAsked},
      {"IdSet", Expect::kEither},
      {"Line", Expect::kAsked}}},
    {"SilentOnWrite",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kSilent).OnlyFor(c.write));
     },
     {{"Line", Expect::kAsked}}},
};

struct DeviceState {
  std::int32_t id;
  ParameterBlock block;
  bool operator==(const DeviceState&) const = default;
};

DeviceState StateOf(const VirtualDevice& d) {
  return {d.Id(), d.Block()};
}

class FaultTableTest : public ::testing::TestWithParam<std::tuple<Command, FaultCase>> {
 protected:
  void SetUp() override {
    WriteText(dir_.File("arm.VXP"),
              "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
              "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
              "LIM_R=5000\r\n");
    WriteText(dir_.File("robot.ini"),
              "[Robot]\nName=one\n[Joint.base]\nID=3\nFile=arm.VXP\nOffset=180\n");
    SnapshotRecord record;
    record.time = SnapshotClock::now();
    record.port = "/dev/ttyUSB0";
    record.id = kId;
    record.operation = "set";
    record.block = VirtualDevice::DefaultBlock();
    ParameterValues values = DecodeParameterValues(record.block);
    values.STR1 = 33;
    EncodeParameterValues(values, record.block);
    SetBlockOffset(record.block, 140);
    record.written = VirtualDevice::DefaultBlock();
    const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
    ASSERT_TRUE(saved.ok()) << saved.error;
    snapshot_ = saved.path;
  }

  // The command on a fresh device (ID 3, factory block), its snapshots in `state`.
  ProcessRun Run(const std::string& port, const std::string& state) {
    std::vector<std::string> args{"--port", port};
    for (const std::string& a : std::get<0>(GetParam()).args) {
      if (a == "FILE") {
        args.push_back(dir_.File("arm.VXP"));
      } else if (a == "SNAPSHOT") {
        args.push_back(snapshot_);
      } else if (a == "PROFILE") {
        // Each run starts the profile afresh: no progress from a run before.
        for (const auto& e : fs::directory_iterator(dir_.File(""))) {
          if (e.path().filename().string().starts_with("robot.") &&
              e.path().filename() != "robot.ini") {
            fs::remove(e.path());
          }
        }
        args.push_back(dir_.File("robot.ini"));
      } else {
        args.push_back(a);
      }
    }
    return Cli(args, "", {{"XDG_STATE_HOME", state}});
  }

  static std::unique_ptr<VirtualDevice> Fresh(std::string& port) {
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    auto device = std::make_unique<VirtualDevice>(options);
    port = device->Start();
    return device;
  }

  TempDir dir_;
  std::string snapshot_;
};

TEST_P(FaultTableTest, DeviceUnchangedOrAsAskedAndReplacedBlocksAreKept) {
  const auto& [command, fault] = GetParam();
  Expect expect = Expect::kUnchanged;
  for (const auto& [name, e] : fault.expect) {
    if (std::string(name) == command.name) {
      expect = e;
    }
  }
  // What the command asks for: its effect on a clean line.
  std::string port;
  auto clean = Fresh(port);
  const DeviceState before = StateOf(*clean);
  const ProcessRun reference = Run(port, dir_.File("state-clean"));
  ASSERT_EQ(reference.status, 0) << Describe(reference);
  const DeviceState asked = StateOf(*clean);
  clean->Stop();
  ASSERT_NE(asked, before) << "the command must change the device for the table to show a fault";

  auto device = Fresh(port);
  fault.inject(*device, command);
  const std::string state = dir_.File("state-fault");
  const ProcessRun r = Run(port, state);
  const DeviceState after = StateOf(*device);
  device->Stop();
  EXPECT_TRUE(after == before || after == asked) << Describe(r);
  if (r.status == 0) {
    EXPECT_EQ(after, asked) << Describe(r);
  }
  switch (expect) {
    case Expect::kUnchanged:
      EXPECT_EQ(r.status, 1) << Describe(r);
      EXPECT_EQ(after, before) << Describe(r);
      break;
    case Expect::kAsked:
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(after, asked) << Describe(r);
      break;
    case Expect::kEither:
      break;
  }
  if (after.block != before.block) {
    bool kept = false;
    for (const SnapshotEntry& e : ListSnapshots(state + "/tunedeck/snapshots").snapshots) {
      kept |= e.record.block == before.block;
    }
    EXPECT_TRUE(kept) << "no snapshot holds the block replaced\n" << Describe(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Trust, FaultTableTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tunedeck
