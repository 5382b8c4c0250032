// tunedeck-cli teach end to end: the virtual device's hands move the joints while the command
// polls them, then the limits it writes are read off the device.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "core/history/snapshot.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Covers both ID options at once, an ID list that is out of range, and margins and times that are
// out of range or not numbers.
TEST_F(CliTest, TeachUsageErrorsExitTwoWithoutTouchingTheDevice) {
  const std::vector<std::string> cases[] = {
      {"teach", "--id", "1", "--ids", "1,4"},
      {"teach", "--ids", "1-40"},
      {"teach", "--margin", "-1"},
      {"teach", "--margin", "4001"},
      {"teach", "--margin", "ten"},
      {"teach", "--seconds", "0"},
      {"teach", "--seconds", "x"},
  };
  for (const auto& args : cases) {
    const ProcessRun r = CliOnPort(args);
    // The message prints args[1] and args[2], so a new case needs at least three words.
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << "\n" << Describe(r);
  }
  // Checked once, after the loop: a single frame from any of the cases would show.
  EXPECT_TRUE(device_->Log().empty());
  const ProcessRun help = Cli({"teach", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--id", "--ids", "--margin", "--seconds", "--yes", "--limp"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// --- against a chain of joints moved by the virtual device's hands ---

// A step of the person at the robot: a control command, then a pause.
struct HandStep {
  // Passed to RunControlCommand as it stands, for example "sweep 1 7500 4000 300", and expected to
  // answer ok.
  std::string command;
  // Waited after the command has returned. With 0ms the next command follows at once, which is how
  // two joints are set moving together.
  std::chrono::milliseconds then;
};

// Has a device of its own with joints 1 and 4 instead of the one in CliTest. Tests go through
// TeachWhile, then read the report, the device's blocks, the snapshots and the frame log.
class TeachChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
    std::error_code ec;
    // Snapshots of earlier tests would break the counts and the checks that none was kept.
    fs::remove_all(DefaultSnapshotFolder(), ec);
    // Taken before a command runs and used as the starting block of both joints, so the two must
    // start out alike.
    before_ = device_->Block();
  }
  void TearDown() override { device_->Stop(); }

  // Runs teach while the hands play `steps`, which begin once the joints of `ids` are limp (so
  // the polling sees them from the start).
  ProcessRun TeachWhile(const std::vector<std::int32_t>& ids, std::vector<std::string> args,
                        const std::vector<HandStep>& steps, const std::string& input = "") {
    // The arguments come by value because the global options are put in front of them here. The
    // report is always asked for as JSON, so standard output can be parsed whole.
    args.insert(args.begin(), {"--port", port_, "--json", "teach"});
    std::thread hands([&] {
      // Ends the wait if teach never frees the joints. The steps are then played all the same, the
      // thread finishes, and the test fails on its results instead of hanging.
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < give_up && !Limp(ids)) {
        std::this_thread::sleep_for(5ms);
      }
      for (const HandStep& step : steps) {
        EXPECT_EQ(RunControlCommand(*device_, step.command), "ok") << step.command;
        std::this_thread::sleep_for(step.then);
      }
    });
    ProcessRun run = RunProgram(TUNEDECK_CLI_PATH, args, "", {}, input);
    // The thread uses this call's arguments by reference, so it has to end before the return.
    // Destroying a thread that was not joined would also end the test program.
    hands.join();
    return run;
  }
  // Joints outside the list are passed over, so {1} is satisfied while joint 4 still holds. An
  // empty list, or an ID the device does not have, counts as limp at once.
  bool Limp(const std::vector<std::int32_t>& ids) const {
    const std::vector<ServoState> servos = device_->Servos();
    return std::all_of(servos.begin(), servos.end(), [&](const ServoState& s) {
      return s.motion.free || std::find(ids.begin(), ids.end(), s.id) == ids.end();
    });
  }
  // Returns a copy, so it does not follow later writes. An unknown ID is recorded as a failure and
  // gives a block of zeros, which lets the test run on.
  ParameterBlock BlockOf(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s.block;
      }
    }
    ADD_FAILURE() << "no servo " << id;
    return {};
  }
  // Finds the report's entry by ID, not by place. Without one it records a failure and returns an
  // empty object.
  static json Row(const json& report, std::int32_t id) {
    for (const json& row : report["ids"]) {
      if (row["id"] == id) {
        return row;
      }
    }
    ADD_FAILURE() << "no row for ID " << id << " in " << report.dump();
    return json::object();
  }
  std::vector<SnapshotEntry> Snapshots() const {
    return ListSnapshots(DefaultSnapshotFolder()).snapshots;
  }
  // Each ID's free and position frames, in the order they went out.
  std::vector<FrameKind> MotionFramesOf(std::int32_t id,
                                        std::vector<std::int32_t>* targets = nullptr) const {
    std::vector<FrameKind> kinds;
    for (const FrameLogEntry& e : device_->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      // The kind is tested first, so the first byte is looked at only in a recognised frame. That
      // byte carries more than the ID, hence the mask.
      if (!kind || (e.bytes[0] & kIdMask) != id ||
          (*kind != FrameKind::kFree && *kind != FrameKind::kPosition)) {
        continue;
      }
      kinds.push_back(*kind);
      if (targets && *kind == FrameKind::kPosition) {
        // The target is split into two parts of seven bits: 6800 goes out as 53 and 16, since 53 *
        // 128 + 16 = 6800.
        targets->push_back(e.bytes[1] * 128 + e.bytes[2]);
      }
    }
    return kinds;
  }

  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
  ParameterBlock before_{};
};

// Both joints are taught in one run with the default margin, and the result is checked in the
// report, on the device and in the snapshots.
TEST_F(TeachChainTest, SweptJointsGetTheirRangeLessTheMarginWrittenWithSnapshotsAndVerified) {
  // Each joint is held a moment at both ends, and left inside its range.
  const ProcessRun r = TeachWhile({1, 4}, {"--ids", "1,4", "--seconds", "4", "--yes"},
                                  {{"sweep 1 7500 4000 300", 0ms},
                                   {"sweep 4 7500 5200 300", 500ms},
                                   {"sweep 1 4000 11000 600", 0ms},
                                   {"sweep 4 5200 9800 600", 800ms},
                                   {"sweep 1 11000 7000 200", 0ms},
                                   {"sweep 4 9800 7600 200", 0ms}});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json report = json::parse(r.out);
  const struct {
    std::int32_t id, min, max, lwlim, uplim;
  } expected[] = {{1, 4000, 11000, 4100, 10900}, {4, 5200, 9800, 5300, 9700}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const json row = Row(report, e.id);
    EXPECT_EQ(row["status"], "verified");
    EXPECT_EQ(row["min"], e.min);
    EXPECT_EQ(row["max"], e.max);
    EXPECT_EQ(row["old"], (json{{"LIM_R", 3500}, {"LIM_L", 11500}}));
    EXPECT_EQ(row["new"], (json{{"LIM_R", e.lwlim}, {"LIM_L", e.uplim}}));
    // The proposal names each limit by its key, with its meaning beside it.
    EXPECT_NE(r.err.find("LIM_R (lower) 3500 -> " + std::to_string(e.lwlim) +
                         "   LIM_L (upper) 11500 -> " + std::to_string(e.uplim)),
              std::string::npos)
        << r.err;
    const ParameterBlock now = BlockOf(e.id);
    EXPECT_EQ(BlockValue4(now, block::kLwlim), e.lwlim);
    EXPECT_EQ(BlockValue4(now, block::kUplim), e.uplim);
    ParameterBlock rest = now;
    // Puts the old limits back into a copy, so what still differs was changed outside them. The
    // range runs from the start of the upper limit to the end of the lower one's four bytes, which
    // relies on kUplim coming before kLwlim.
    std::copy(before_.begin() + block::kUplim, before_.begin() + block::kLwlim + 4,
              rest.begin() + block::kUplim);
    EXPECT_EQ(rest, before_) << "a byte other than the limits changed";
  }
  // One snapshot per joint, holding the block the write replaced.
  const std::vector<SnapshotEntry> snapshots = Snapshots();
  ASSERT_EQ(snapshots.size(), 2u);
  for (const SnapshotEntry& s : snapshots) {
    EXPECT_EQ(s.record.operation, "teach");
    EXPECT_EQ(s.record.block, before_);
    // The written side of the record must match what the joint holds now, looked up by the
    // record's own ID, so the order of the list does not matter.
    EXPECT_EQ(s.record.written, BlockOf(s.record.id));
    EXPECT_EQ(Row(report, s.record.id)["snapshot"], s.path);
  }
}

TEST_F(TeachChainTest, ADryRunListsTheNewLimitsAndWritesNothing) {
  const ProcessRun r = TeachWhile({1}, {"--ids", "1", "--seconds", "2.5", "--dry-run"},
                                  {{"sweep 1 7500 4000 300", 0ms},
                                   {"sweep 1 4000 11000 600", 0ms},
                                   {"sweep 1 11000 7000 200", 0ms}});
  ASSERT_EQ(r.status, 0) << Describe(r);
  // A dry run makes the joint limp all the same, and says so first.
  EXPECT_TRUE(r.err.starts_with("tunedeck-cli: joint 1 goes limp: support the robot\n")) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["dry_run"], true);
  const json row = Row(report, 1);
  EXPECT_EQ(row["status"], "dry run");
  // The listed changes are the two limits, from the old to the new the report proposes.
  std::set<std::pair<int, int>> changes;
  for (const json& c : row["changes"]["parameters"]) {
    changes.insert({c["before"].get<int>(), c["after"].get<int>()});
  }
  const std::set<std::pair<int, int>> proposed{
      {row["old"]["LIM_R"].get<int>(), row["new"]["LIM_R"].get<int>()},
      {row["old"]["LIM_L"].get<int>(), row["new"]["LIM_L"].get<int>()}};
  EXPECT_EQ(changes, proposed) << row;
  // Guards against two empty or collapsed sets comparing equal above.
  EXPECT_EQ(changes.size(), 2u) << row;
  EXPECT_EQ(BlockOf(1), before_);
  EXPECT_TRUE(Snapshots().empty());
}

// Joint 1 covers 7000 to 7600, which is less than 2 * 100 + 500. Joint 4 has range enough, but it
// rests at 11000 while its new upper limit would be 10900.
TEST_F(TeachChainTest, ATooSmallRangeAndAJointLeftAtItsEndAreRefusedAndLeftAsTheyWere) {
  const ProcessRun r = TeachWhile({1, 4}, {"--ids", "1,4", "--seconds", "2.5", "--yes"},
                                  {{"sweep 1 7500 7000 200", 0ms},
                                   {"sweep 4 7500 4000 300", 500ms},
                                   {"sweep 1 7000 7600 300", 0ms},     // 600 wide: 700 needed
                                   {"sweep 4 4000 11000 600", 0ms}});  // and left there
  ASSERT_EQ(r.status, 1) << Describe(r);
  const json report = json::parse(r.out);
  const json one = Row(report, 1);
  EXPECT_EQ(one["status"], "refused");
  EXPECT_NE(one["message"].get<std::string>().find("narrower than 2 x margin + 500 = 700"),
            std::string::npos)
      << one;
  const json four = Row(report, 4);
  EXPECT_EQ(four["status"], "refused");
  EXPECT_EQ(four["max"], 11000);
  EXPECT_EQ(four["present"], 11000);
  EXPECT_NE(four["message"].get<std::string>().find("outside"), std::string::npos) << four;
  EXPECT_EQ(BlockOf(1), before_);
  EXPECT_EQ(BlockOf(4), before_);
  EXPECT_TRUE(Snapshots().empty());
  // Looks at the length of each logged frame, so a block write that left the block as it was would
  // be caught too.
  for (const FrameLogEntry& e : device_->Log()) {
    EXPECT_NE(e.bytes.size(), static_cast<std::size_t>(kBlockWriteFrameLength));
  }
}

// Runs without --yes, so the command has to ask. The empty input stands for an end of input with
// no answer and must count as a no.
TEST_F(TeachChainTest, OnlyAYesOnStandardInputWrites) {
  const struct {
    const char* input;
    int status;
    bool written;
  } cases[] = {{"y\n", 0, true}, {"n\n", 1, false}, {"", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The device is shared by the rounds, and the y round changes its limits. Without this the
    // later rounds would not start from 3500.
    device_->SetBlockOf(1, before_);
    const ProcessRun r = TeachWhile({1}, {"--id", "1", "--seconds", "2"},
                                    {{"sweep 1 7500 4000 200", 400ms},
                                     {"sweep 1 4000 11000 400", 600ms},
                                     {"sweep 1 11000 7500 100", 0ms}},
                                    c.input);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_NE(r.err.find("Write the new limits of ID 1? [y/N]"), std::string::npos) << r.err;
    EXPECT_EQ(BlockValue4(BlockOf(1), block::kLwlim), c.written ? 4100 : 3500);
    // The question goes to standard error, so standard output stays a report that parses, even
    // after a refusal.
    EXPECT_EQ(json::parse(r.out)["confirmed"], c.written);
  }
}

TEST_F(TeachChainTest, TeachingEndsWithTheJointsHoldingWhereTheHandsLeftThemUnlessLimp) {
  // Holding comes first on purpose: it leaves the joints stiff, so the wait for limp joints in the
  // second round is a real one. The other way round, the hands could start before the polling.
  for (const bool limp : {false, true}) {
    SCOPED_TRACE(limp ? "--limp" : "holding");
    // The frames counted below must be those of this round, because the holding round has sent a
    // position frame to each joint.
    device_->ClearLog();
    std::vector<std::string> args{"--ids", "1,4", "--seconds", "1.5", "--dry-run"};
    if (limp) {
      args.push_back("--limp");
    }
    const ProcessRun r = TeachWhile({1, 4}, args,
                                    {{"sweep 1 7500 6000 200", 0ms},
                                     {"sweep 4 7500 9600 200", 300ms},
                                     {"sweep 1 6000 6800 200", 0ms},
                                     {"sweep 4 9600 9100 200", 0ms}});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const json report = json::parse(r.out);
    EXPECT_EQ(report["limp"], limp);
    for (const auto& [id, at] : {std::pair{1, 6800}, std::pair{4, 9100}}) {
      SCOPED_TRACE(id);
      std::vector<std::int32_t> targets;
      const std::vector<FrameKind> kinds = MotionFramesOf(id, &targets);
      // Stops here if there are too few frames, since the second to last is read below.
      ASSERT_GE(kinds.size(), 2u);
      EXPECT_EQ(Row(report, id)["held"], !limp);
      // Both joints end inside their new limits, so the run succeeds: joint 1 covers 6000 to 7500
      // and rests at 6800, joint 4 covers 7500 to 9600 and rests at 9100.
      EXPECT_EQ(Row(report, id)["present"], at);
      const ServoState s = [&] {
        for (const ServoState& one : device_->Servos()) {
          if (one.id == id) {
            return one;
          }
        }
        return ServoState{};
      }();
      if (limp) {
        // Free frames to the end: nothing stiffened the joint.
        EXPECT_TRUE(targets.empty());
        EXPECT_EQ(kinds.back(), FrameKind::kFree);
        EXPECT_TRUE(s.motion.free);
      } else {
        // The hold's free frame read the position, its position frame went straight to it.
        EXPECT_EQ(kinds[kinds.size() - 2], FrameKind::kFree);
        EXPECT_EQ(kinds.back(), FrameKind::kPosition);
        // One position frame in the whole run: the joint is not driven anywhere while it is being
        // taught.
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_NEAR(targets.back(), at, 10);
        EXPECT_FALSE(s.motion.free);
        EXPECT_EQ(s.motion.target, targets.back());
      }
    }
  }
}

}  // namespace
}  // namespace tunedeck
