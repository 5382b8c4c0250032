// The writing commands leave every joint as stiff or as limp as they found it: none of them
// sends the free frame, which drops a standing robot's joint without a word.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_run.h"
#include "core/device/traffic_trace.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

struct Writer {
  const char* name;
  // FILE, PART, SNAPSHOT and PROFILE stand for the fixture's files.
  std::vector<std::string> args;
};

// Each entry must end in at least one block write on the test's device, or the test's last check
// on the log fails.
const Writer kWriters[] = {
    {"Set", {"set", "--id", "3", "STR1=80"}},
    {"SetFindingTheServo", {"set", "STR1=80"}},
    {"Program", {"program", "FILE"}},
    {"ProgramPartial", {"program", "--partial", "PART"}},
    {"Offset", {"offset", "--id", "3", "+2"}},
    {"Restore", {"restore", "SNAPSHOT"}},
    // The servo comes as ID 3 for a joint of ID 5: renamed, read back, written.
    {"Line", {"line", "PROFILE", "--yes", "--wait", "5"}},
    {"Replace", {"replace", "--id", "5", "--from", "FILE"}},
};

// The bool is the joint's state before the command: true for limp, false for holding.
class JointStateTest : public CliTest,
                       public ::testing::WithParamInterface<std::tuple<Writer, bool>> {
 protected:
  // Writes all the input files, whichever of them the case needs, and returns the command with its
  // placeholders replaced by paths. The snapshot's path is known only once WriteSnapshot has
  // returned, so the replacing comes last.
  std::vector<std::string> Args() {
    WriteText(dir_.File("arm.VXP"),
              "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
              "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
              "LIM_R=5000\r\n");
    WriteText(dir_.File("part.VXP"), "[Corvane]\r\nSTR1=90\r\n");
    WriteText(dir_.File("robot.ini"), "[Joint.knee]\nID=5\nFile=arm.VXP\nOffset=150\n");
    SnapshotRecord record;
    record.time = SnapshotClock::now();
    record.port = port_;
    record.id = kId;
    record.operation = "set";
    record.block = VirtualDevice::DefaultBlock();
    // The block to restore gets an offset of its own, 140, while the one recorded as written keeps
    // the default, so the two sides of the snapshot are set apart.
    SetBlockOffset(record.block, 140);
    record.written = VirtualDevice::DefaultBlock();
    const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
    // An ASSERT macro returns without a value and so can't be used in a function that returns a
    // vector; a failure here is recorded and the test goes on.
    EXPECT_TRUE(saved.ok()) << saved.error;
    std::vector<std::string> args;
    for (const std::string& a : std::get<0>(GetParam()).args) {
      args.push_back(a == "FILE"       ? dir_.File("arm.VXP")
                     : a == "PART"     ? dir_.File("part.VXP")
                     : a == "SNAPSHOT" ? saved.path
                     : a == "PROFILE"  ? dir_.File("robot.ini")
                                       : a);
    }
    return args;
  }
};

TEST_P(JointStateTest, NoFreeFrameAndTheJointStaysAsItWas) {
  const bool limp = std::get<1>(GetParam());
  device_->SetPosition(6400);  // standing there, holding
  if (limp) {
    // The joint is made limp through the command line, and the device's own motion state then
    // confirms it. Without that check a limp case could run on a joint that was still holding.
    ASSERT_EQ(CliOnPort({"free", "--id", "3"}).status, 0);
    ASSERT_TRUE(device_->Motion().free);
  }
  const std::vector<std::string> args = Args();
  // Must come after the free command above and before the writer, so that the log read below holds
  // only the writer's frames.
  device_->ClearLog();
  const ProcessRun r = CliOnPort(args, {{"XDG_STATE_HOME", dir_.File("state")}});
  ASSERT_EQ(r.status, 0) << Describe(r);
  bool wrote = false;
  for (const FrameLogEntry& e : device_->Log()) {
    EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kFree) << TraceHex(e.bytes);
    // Remembers whether any block write was seen. A command that sent nothing would also send no
    // free frame, and would pass without having tested anything.
    wrote = wrote || ClassifyFrame(e.bytes) == FrameKind::kBlockWrite;
  }
  EXPECT_TRUE(wrote);
  // Checks both directions: a holding joint must not go limp, and a limp one must not be stiffened
  // by the write.
  EXPECT_EQ(device_->Motion().free, limp);
}

// Combine pairs the 8 writers with both bool values, which makes 16 tests. The suffix keeps each
// pair's names apart, as in SetHolding and SetLimp; gtest needs them unique.
INSTANTIATE_TEST_SUITE_P(Writers, JointStateTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Limp" : "Holding");
                         });

}  // namespace
}  // namespace tunedeck
