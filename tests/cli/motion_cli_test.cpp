// hold, pose and play end to end, against a chain of virtual servos (1, 4, 9) whose joints the
// virtual device's hands put in place.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/motion/motion_file.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

using nlohmann::json;

// Runs the command line program against a virtual device, then judges it from two sides: its exit
// status, output and motion file, and the device's own frame log and servo states. The fixture
// starts the device and keeps its port, Run puts that port before the command, and Sent turns the
// raw log into the records that Targets and ExpectHeldAt build on. The log carries over from one
// run to the next until ClearLog, so a test that counts frames clears it after its own
// preparations. Joints are placed by hand before a command runs, because the expected holds and
// poses are those positions.
struct SentFrame {
  FrameKind kind;
  std::int32_t id;
  std::int32_t target;               // position frames
  std::optional<std::int32_t> read;  // free frames: the position answered
};

// GoogleTest builds a new fixture for every test, so servo states, limits, log and directory never
// leak from one test into another.
class MotionCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
    file_ = dir_.File("robot.motion");
  }
  void TearDown() override { device_->Stop(); }

  // The port goes in front of whatever the test passes, so options such as --json may come before
  // the command name. A non-empty `interrupt_at` is the output text at which the run is
  // interrupted.
  ProcessRun Run(std::vector<std::string> args, const std::string& interrupt_at = "") {
    args.insert(args.begin(), {"--port", port_});
    return RunProgram(TUNEDECK_CLI_PATH, args, "", {}, std::nullopt, interrupt_at);
  }
  // Takes the positions in the order of IDs 1, 4, 9. A failed ASSERT leaves just this helper, not
  // the calling test, and needs a void return type to compile.
  void Hands(std::int32_t p1, std::int32_t p4, std::int32_t p9) {
    for (const auto& [id, p] : {std::pair{1, p1}, std::pair{4, p4}, std::pair{9, p9}}) {
      ASSERT_EQ(RunControlCommand(*device_, "hand " + std::to_string(id) + " " + std::to_string(p)),
                "ok");
    }
  }
  // Goes through the program itself, so its free frames land in the device's log too; clear the
  // log afterwards if frames are to be counted.
  void MakeLimp() {
    for (const char* id : {"1", "4", "9"}) {
      ASSERT_EQ(Run({"free", "--id", id}).status, 0);
    }
  }
  // Returns a copy of the state at this moment, so call it again after another run. An unknown ID
  // fails the test but still returns a default state, and the caller carries on.
  ServoState Servo(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s;
      }
    }
    ADD_FAILURE() << "no servo " << id;
    return {};
  }
  std::vector<SentFrame> Sent() const {
    std::vector<SentFrame> out;
    for (const FrameLogEntry& e : device_->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      // Log entries that are no known frame are dropped, so sizes taken from the result count
      // recognised frames and not raw entries.
      if (!kind) {
        continue;
      }
      SentFrame f{*kind, e.bytes[0] & kIdMask, 0, std::nullopt};
      if (kind == FrameKind::kPosition) {
        // The target travels as two 7-bit halves, high half first: bytes 58 and 76 give 58 * 128 +
        // 76 = 7500.
        f.target = e.bytes[1] * 128 + e.bytes[2];
      }
      out.push_back(f);
    }
    return out;
  }
  // Each ID's position targets in the order they went out.
  std::map<std::int32_t, std::vector<std::int32_t>> Targets() const {
    // An ID that got no position frame has no key here: an empty map means no joint was sent
    // anywhere, and at() throws for a joint that was left out.
    std::map<std::int32_t, std::vector<std::int32_t>> out;
    for (const SentFrame& f : Sent()) {
      if (f.kind == FrameKind::kPosition) {
        out[f.id].push_back(f.target);
      }
    }
    return out;
  }
  // Every ID's last two frames: the free frame of a hold, then a position frame to `at`.
  void ExpectHeldAt(const std::map<std::int32_t, std::int32_t>& at) const {
    const std::vector<SentFrame> sent = Sent();
    for (const auto& [id, position] : at) {
      std::vector<SentFrame> mine;
      for (const SentFrame& f : sent) {
        // Other kinds are left out because a hold may be followed by block reads of the limits,
        // which would otherwise push the free and position frames out of the last two places.
        if (f.id == id && (f.kind == FrameKind::kFree || f.kind == FrameKind::kPosition)) {
          mine.push_back(f);
        }
      }
      // Must stop here on failure: with fewer than two frames the unsigned size() - 2 below would
      // wrap around and index out of bounds.
      ASSERT_GE(mine.size(), 2u) << "ID " << id;
      const SentFrame& free = mine[mine.size() - 2];
      const SentFrame& hold = mine.back();
      EXPECT_EQ(free.kind, FrameKind::kFree) << "ID " << id;
      EXPECT_EQ(hold.kind, FrameKind::kPosition) << "ID " << id;
      // A hold asked at 8000 passes with any target from 7990 to 8010; the servo's own target must
      // then equal the one sent exactly.
      EXPECT_NEAR(hold.target, position, 10) << "ID " << id;
      const ServoState s = Servo(id);
      EXPECT_FALSE(s.motion.free) << "ID " << id;
      EXPECT_EQ(s.motion.target, hold.target) << "ID " << id;
    }
  }
  // Reads raw bytes so that two calls can show a file unchanged. A file that cannot be opened
  // reads as an empty string.
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
  TempDir dir_;
  // Just a path until a test writes the file or a pose command creates it.
  std::string file_;
};

TEST_F(MotionCliTest, HoldStiffensLimpJointsWhereTheyAre) {
  Hands(6000, 8000, 7000);
  MakeLimp();
  // Drops the free frames MakeLimp caused, so the counts below belong to the hold alone.
  device_->ClearLog();
  const ProcessRun r = Run({"--json", "hold", "--ids", "1,4,9"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["held_all"], true);
  ASSERT_EQ(j["joints"].size(), 3u);
  EXPECT_EQ(j["joints"][1],
            (json{{"id", 4}, {"held", true}, {"position", 8000}, {"target", 8000}}));
  ExpectHeldAt({{1, 6000}, {4, 8000}, {9, 7000}});
  // Two free frames (a sound read) and the position frame of each joint, one joint after
  // another; then, the joints holding, the block reads of their limits.
  std::vector<FrameKind> kinds;
  // Folds runs of the same kind into one entry: two free frames and a position frame per joint
  // become three free/position pairs, and the six block reads at the end become one.
  for (const SentFrame& f : Sent()) {
    if (kinds.empty() || kinds.back() != f.kind) {
      kinds.push_back(f.kind);
    }
  }
  EXPECT_EQ(kinds, (std::vector<FrameKind>{FrameKind::kFree, FrameKind::kPosition, FrameKind::kFree,
                                           FrameKind::kPosition, FrameKind::kFree,
                                           FrameKind::kPosition, FrameKind::kBlockRead}));
  // The folded list above cannot show how many frames each run had; the total of 15 does.
  EXPECT_EQ(Sent().size(), 6u + 3u + 6u);  // two block reads that agree for each joint
  EXPECT_EQ(j["warnings"], json::array());

  // Without IDs: every servo a scan finds; one that is not there fails the command.
  MakeLimp();
  const ProcessRun all = Run({"hold"});
  ASSERT_EQ(all.status, 0) << Describe(all);
  EXPECT_NE(all.out.find("ID 4: holds at 8000\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("HOLD OK: 3 joints hold where they are"), std::string::npos) << all.out;
  // ID 12 is not on the chain. The command fails for it, yet ID 4, which was named beside it, must
  // not be left limp.
  const ProcessRun missing = Run({"hold", "--ids", "4,12"});
  EXPECT_EQ(missing.status, 1) << Describe(missing);
  EXPECT_NE(missing.err.find("ID 12 did not answer: not held"), std::string::npos) << missing.err;
  EXPECT_FALSE(Servo(4).motion.free);
}

TEST_F(MotionCliTest, PoseKeepsThePositionsTheHandsGaveThenTheJointsHold) {
  Hands(6000, 8000, 7000);
  const ProcessRun r = Run({"pose", file_, "stand", "--ids", "1,4,9", "--yes"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("joints 1, 4, 9 go limp: support the robot"), std::string::npos) << r.err;
  const MotionRead read = ReadMotionFile(file_);
  ASSERT_TRUE(read.motion) << read.problems.front();
  EXPECT_EQ(read.motion->ids, (std::vector<std::int32_t>{1, 4, 9}));
  const MotionPose* stand = read.motion->FindPose("stand");
  ASSERT_NE(stand, nullptr);
  // A pose's positions run parallel to the file's IDs, so index 1 belongs to ID 4 and is expected
  // near 8000.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(stand->positions[i], std::vector<std::int32_t>({6000, 8000, 7000})[i], 10);
  }
  ExpectHeldAt({{1, 6000}, {4, 8000}, {9, 7000}});

  // The file's IDs by default; a second pose joins the first, the first pose again replaces it.
  Hands(9000, 6000, 7500);
  // One new name and one known name in a single command. No hand moves between the two captures,
  // so both poses must come out with the same positions.
  const ProcessRun two = Run({"--json", "pose", file_, "wave", "stand", "--yes"});
  ASSERT_EQ(two.status, 0) << Describe(two);
  const json j = json::parse(two.out);
  EXPECT_EQ(j["poses"][0]["name"], "wave");
  EXPECT_EQ(j["poses"][0]["positions"][0], (json{{"id", 1}, {"position", 9000}}));
  const MotionRead again = ReadMotionFile(file_);
  ASSERT_TRUE(again.motion);
  // Two poses and not three: "stand" was replaced, not added a second time.
  ASSERT_EQ(again.motion->poses.size(), 2u);
  EXPECT_EQ(again.motion->poses[0].positions, (std::vector<std::int32_t>{9000, 6000, 7500}));
  EXPECT_EQ(again.motion->poses[1].positions, again.motion->poses[0].positions);

  // An empty file is begun as a new one.
  WriteText(dir_.File("empty.motion"), "");
  const ProcessRun empty = Run({"pose", dir_.File("empty.motion"), "a", "--ids", "1", "--yes"});
  EXPECT_EQ(empty.status, 0) << Describe(empty);
  EXPECT_TRUE(ReadMotionFile(dir_.File("empty.motion")).motion);

  // Other IDs than the file's, a bad name or a broken file: exit 2, nothing sent.
  device_->ClearLog();
  // Taken before the refused commands and compared at the end, to show that they left the good
  // motion file as it was.
  const std::string before = ReadFile();
  EXPECT_EQ(Run({"pose", file_, "crouch", "--ids", "1,4", "--yes"}).status, 2);
  EXPECT_EQ(Run({"pose", file_, "a b", "--yes"}).status, 2);
  WriteText(dir_.File("broken.motion"), "[Motion]\nIds=1\n[Pose.x]\n");
  const ProcessRun broken = Run({"pose", dir_.File("broken.motion"), "crouch", "--yes"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("broken.motion:3: [Pose.x] has no position for ID 1"),
            std::string::npos)
      << broken.err;
  EXPECT_TRUE(device_->Log().empty());
  EXPECT_EQ(ReadFile(), before);
}

const char kMotion[] =
    "[Motion]\n"
    "Ids=1,4,9\n"
    "Rate=50\n"
    "[Pose.stand]\n"
    "1=7500\n"
    "4=7500\n"
    "9=7500\n"
    "[Pose.wave]\n"
    "1=9000\n"
    "4=6000\n"
    "9=7500\n"
    "[Sequence]\n"
    "1=stand 600\n"
    "2=wave 500\n"
    "3=stand 400\n";

TEST_F(MotionCliTest, PlayRunsEachJointMonotonicallyToEachPoseInTheSequencesTime) {
  WriteText(file_, kMotion);
  Hands(6000, 8000, 7000);
  const ProcessRun r = Run({"--json", "play", file_});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["rate"], 50);
  EXPECT_EQ(j["sequence_ms"], 1500);
  // Measured on a real clock, so 10 percent either way is allowed; the planned 1500 ms above is
  // exact.
  EXPECT_NEAR(j["duration_ms"].get<double>(), 1500, 150) << j;
  EXPECT_TRUE(j["late"].is_number_integer() && j["late_max_ms"].is_number()) << j;

  // From where each joint was (its hold) through each step's pose, monotonically.
  const std::map<std::int32_t, std::vector<std::int32_t>> poses = {
      {1, {6000, 7500, 9000, 7500}}, {4, {8000, 7500, 6000, 7500}}, {9, {7000, 7500, 7500, 7500}}};
  const auto targets = Targets();
  for (const auto& [id, path] : poses) {
    const std::vector<std::int32_t>& t = targets.at(id);
    EXPECT_EQ(t.front(), path[0]) << "ID " << id << ": the hold at its position";
    // Marks where the current step starts in the joint's targets. It moves forward only, so a pose
    // value that comes back later, such as 7500 for ID 1, is matched to the right step.
    auto at = t.begin();
    for (std::size_t step = 1; step < path.size(); ++step) {
      const auto end = std::find(at, t.end(), path[step]);
      ASSERT_NE(end, t.end()) << "ID " << id << " never reached step " << step << "'s pose";
      // Equal poses count as up. ID 9 stays at 7500 in step 2, so the search ends where it began
      // and a range of one frame is trivially sorted.
      const bool up = path[step] >= path[step - 1];
      // The range includes the frame that reaches the pose, hence end + 1, which is valid because
      // the assertion above ruled out t.end(). Repeated targets are allowed; a step back is not.
      EXPECT_TRUE(up ? std::is_sorted(at, end + 1) : std::is_sorted(at, end + 1, std::greater<>()))
          << "ID " << id << ", step " << step;
      at = end;
      // The step's own frames continue until the next step begins to move.
      while (at + 1 != t.end() && *(at + 1) == path[step]) {
        ++at;
      }
    }
    EXPECT_EQ(t.back(), path.back()) << "ID " << id;
    EXPECT_EQ(Servo(id).motion.target, path.back());
    EXPECT_FALSE(Servo(id).motion.free);
  }
}

TEST_F(MotionCliTest, APoseOutsideAServosLimitsMovesNothing) {
  WriteText(file_, kMotion);
  ParameterBlock block = VirtualDevice::DefaultBlock();
  ParameterValues v = DecodeParameterValues(block);
  // UPLIM is the value the program reports as LIM_L (upper). With 8500, "stand" at 7500 still fits
  // ID 1 but "wave" at 9000 does not; the other values keep their defaults.
  v.UPLIM = 8500;
  EncodeParameterValues(v, block);
  ASSERT_TRUE(device_->SetBlockOf(1, block));
  const ProcessRun r = Run({"play", file_});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_NE(r.err.find(file_ + ":8: pose wave: ID 1 target 9000 is above its LIM_L (upper) 8500"),
            std::string::npos)
      << r.err;
  // The log need not be empty here, since finding the limits takes reads; what must be absent is
  // any frame that moves a joint or lets it go limp.
  for (const SentFrame& f : Sent()) {
    EXPECT_NE(f.kind, FrameKind::kPosition);
    EXPECT_NE(f.kind, FrameKind::kFree);
  }
  // A joint that does not answer: exit 1, nothing moved.
  ASSERT_EQ(RunControlCommand(*device_, "detach 9"), "ok");
  device_->ClearLog();
  // ID 1 still has its upper limit of 8500, so status 1 in place of 2 also shows that a silent
  // joint is reported ahead of a pose out of range.
  const ProcessRun silent = Run({"play", file_});
  EXPECT_EQ(silent.status, 1) << Describe(silent);
  EXPECT_NE(silent.err.find("ID 9 did not answer"), std::string::npos) << silent.err;
  EXPECT_TRUE(Targets().empty());
}

TEST_F(MotionCliTest, ABrokenFileIsRefusedByLineWithNothingSent) {
  const std::string head = "[Motion]\nIds=1,4,9\n[Pose.a]\n1=7000\n4=7000\n9=7000\n[Sequence]\n";
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {head + "1=a 100\n2=b 100\n", ":9: step 2: no pose named b"},
      {head + "1=a 100\n3=a 100\n", ":9: step 2 is missing"},
      {head + "1=a 0\n", ":8: step 1: 0 ms is outside 20..60000"},
      {"[Motion]\nIds=1,4,9\n[Pose.a]\n1=7000\n4=7000\n[Sequence]\n1=a 100\n",
       ":3: [Pose.a] has no position for ID 9"},
  };
  for (const auto& c : cases) {
    WriteText(file_, c.text);
    const ProcessRun r = Run({"play", file_});
    EXPECT_EQ(r.status, 2) << Describe(r);
    // Each expected problem starts with a colon, so joining it to the path gives the full
    // path:line: message.
    EXPECT_NE(r.err.find(file_ + c.problem), std::string::npos) << r.err;
  }
  // Checked once after the loop: the log is never cleared in this test, so a frame from any of the
  // cases would show.
  EXPECT_TRUE(device_->Log().empty());
}

TEST_F(MotionCliTest, CtrlCStopsThePlayWithTheJointsHolding) {
  WriteText(file_, kMotion);
  const ProcessRun r = Run({"play", file_, "--loop", "0"}, "playing ");
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(r.status, 130) << Describe(r);
  EXPECT_NE(r.err.find("stopped: the joints hold where they are"), std::string::npos) << r.err;
  // The interrupt can fall at any point of the path, so the expected positions are read from the
  // servos afterwards.
  std::map<std::int32_t, std::int32_t> where;
  for (const std::int32_t id : {1, 4, 9}) {
    where[id] = Servo(id).motion.position;
  }
  // A play that merely stopped sending would fail here: the last two frames must be a free frame,
  // which reads the joint, and then a position frame to where it stands.
  ExpectHeldAt(where);
}

TEST_F(MotionCliTest, ADryRunPrintsTheScheduleAndNeedsNoPort) {
  WriteText(file_, kMotion);
  // Uses Cli and not Run, so no --port is passed.
  const ProcessRun r = Cli({"play", file_, "--dry-run", "--loop", "2"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find("   1  stand                  600      30\n"
                       "   2  wave                   500      25\n"
                       "   3  stand                  400      20\n"),
            std::string::npos)
      << r.out;
  const ProcessRun fast = Cli({"--json", "play", file_, "--dry-run", "--rate", "1000"});
  ASSERT_EQ(fast.status, 0) << Describe(fast);
  const json j = json::parse(fast.out);
  // The test does not fix the highest rate; it takes the rate reported and derives the frames of
  // step 3 from it, as 50 would give 50 * 400 / 1000 = 20.
  EXPECT_LT(j["rate"].get<int>(), 1000);
  EXPECT_NE(fast.err.find("the rate is held to"), std::string::npos) << fast.err;
  EXPECT_EQ(j["steps"][2], (json{{"step", 3},
                                 {"pose", "stand"},
                                 {"ms", 400},
                                 {"frames", j["rate"].get<int>() * 400 / 1000}}));

  // These go through Run, with a working port, so the empty log at the end shows that bad
  // arguments are refused before anything is sent.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"play", file_, "--loop", "-1"},
                                             {"play", file_, "--rate", "0"},
                                             {"play", dir_.File("none.motion")},
                                             {"hold", "--id", "1", "--ids", "1,4"},
                                             {"hold", "--ids", "1-40"}}) {
    EXPECT_EQ(Run(bad).status, 2) << bad[1];
  }
  EXPECT_TRUE(device_->Log().empty());
}

}  // namespace
}  // namespace tunedeck
