// A joint moves only as asked and never past its limits: hold, pose, play, teach, watch and move
// on the chain 1, 4, 9, with one fault aimed at one free or position frame of ID 4, on both
// wirings. Every position frame goes to the target asked or to where the joint stands, within
// the servo's LIM_R..LIM_L, and a command exits 0 only when that is so and what it kept or
// showed is the truth.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "core/motion/motion_file.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int32_t kSpoilt = 4;
// ID 4's limits; the others keep the full range.
constexpr std::int32_t kLower = 4300;
constexpr std::int32_t kUpper = 10000;
const std::map<std::int32_t, std::int32_t> kStands{{1, 6000}, {4, 6400}, {9, 7000}};

ParameterBlock WithLimits(std::int32_t lower, std::int32_t upper) {
  ParameterBlock block = VirtualDevice::DefaultBlock();
  ParameterValues v = DecodeParameterValues(block);
  v.LWLIM = lower;
  v.UPLIM = upper;
  EncodeParameterValues(v, block);
  return block;
}

std::pair<std::int32_t, std::int32_t> LimitsOf(std::int32_t id) {
  return id == kSpoilt ? std::pair{kLower, kUpper} : std::pair{3500, 11500};
}

const char kMotion[] =
    "[Motion]\nIds=1,4,9\nRate=50\n"
    "[Pose.a]\n1=6500\n4=7000\n9=7500\n"
    "[Pose.b]\n1=6000\n4=9000\n9=7000\n"
    "[Sequence]\n1=a 100\n2=b 100\n";

// The chain 1, 4, 9 with ID 4's limits 4300..10000 and each joint standing where kStands says.
class MotionChain {
 public:
  explicit MotionChain(Wire wire) {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    options.wire = wire;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
    EXPECT_TRUE(device_->SetBlockOf(kSpoilt, WithLimits(kLower, kUpper)));
    for (const auto& [id, at] : kStands) {
      EXPECT_EQ(
          RunControlCommand(*device_, "hand " + std::to_string(id) + " " + std::to_string(at)),
          "ok");
    }
  }
  ~MotionChain() { device_->Stop(); }

  VirtualDevice& Device() { return *device_; }
  const std::string& Port() const { return port_; }

  ProcessRun Run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--port", port_});
    return RunProgram(TUNEDECK_CLI_PATH, args, "", {},
                      input.empty() ? std::nullopt : std::optional(input));
  }
  // Runs `args` while a hand plays `steps` on ID 4, once it is limp.
  ProcessRun RunWhileHand(
      const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::chrono::milliseconds>>& steps) {
    std::thread hand([&] {
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < give_up && !Servo(kSpoilt).motion.free) {
        std::this_thread::sleep_for(2ms);
      }
      for (const auto& [command, then] : steps) {
        EXPECT_EQ(RunControlCommand(*device_, command), "ok") << command;
        std::this_thread::sleep_for(then);
      }
    });
    ProcessRun run = Run(args);
    hand.join();
    return run;
  }
  ServoState Servo(std::int32_t id) const {
    for (const ServoState& s : device_->Servos()) {
      if (s.id == id) {
        return s;
      }
    }
    ADD_FAILURE() << "no servo " << id;
    return {};
  }
  // Each joint's position frame targets (free frames left out), in the order they went out.
  std::map<std::int32_t, std::vector<std::int32_t>> Targets() const {
    std::map<std::int32_t, std::vector<std::int32_t>> out;
    for (const FrameLogEntry& e : device_->Log()) {
      if (ClassifyFrame(e.bytes) == FrameKind::kPosition) {
        out[e.bytes[0] & kIdMask].push_back(e.bytes[1] * 128 + e.bytes[2]);
      }
    }
    return out;
  }
  std::size_t Count(FrameKind kind) const {
    std::size_t n = 0;
    for (const FrameLogEntry& e : device_->Log()) {
      n += ClassifyFrame(e.bytes) == kind;
    }
    return n;
  }

 private:
  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
};

// --- the fault table ---

enum class Command { kHold, kPose, kPlay, kTeach, kWatch, kMove };

struct TrustCommand {
  const char* name;
  Command command;
  // ROW#N: the frames of ID 4's a fault is aimed at, each in a case of its own.
  std::vector<const char*> aims;
};

const TrustCommand kTrustCommands[] = {
    {"Hold", Command::kHold, {"free#1", "free#2", "position#1"}},
    // Two free frames make the joints limp, two more read the pose, a position frame holds it.
    {"Pose", Command::kPose, {"free#1", "free#2", "free#3", "free#4", "position#1"}},
    // The hold at the start, the exchange measured, a frame of the play itself.
    {"Play", Command::kPlay, {"free#1", "free#2", "position#1", "position#2", "position#9"}},
    // The first samples, one taken while the hand moves the joint, the hold at the end.
    {"Teach", Command::kTeach, {"free#1", "free#2", "free#150", "position#1"}},
    {"Watch", Command::kWatch, {"free#1", "free#3"}},
    {"Move", Command::kMove, {"position#1"}},
};

const char* const kTrustFaults[] = {"garbage", "digits", "collide", "second",
                                    "long",    "short",  "late",    "lost"};

struct TrustCase {
  TrustCommand command;
  const char* fault;
  const char* aim;
  Wire wire;
};

std::vector<TrustCase> TrustCases() {
  std::vector<TrustCase> cases;
  for (const TrustCommand& c : kTrustCommands) {
    for (const char* fault : kTrustFaults) {
      for (const char* aim : c.aims) {
        for (const Wire wire : {Wire::kAnd, Wire::kOr}) {
          cases.push_back({c, fault, aim, wire});
        }
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<TrustCase>& info) {
  std::string aim = info.param.aim;
  aim[0] = static_cast<char>(std::toupper(aim[0]));
  aim.replace(aim.find('#'), 1, "At");
  std::string fault = info.param.fault;
  fault[0] = static_cast<char>(std::toupper(fault[0]));
  return std::string(info.param.command.name) + fault + "On" + aim +
         (info.param.wire == Wire::kAnd ? "And" : "Or");
}

class MotionFaultTableTest : public ::testing::TestWithParam<TrustCase> {
 protected:
  TempDir dir_;
};

TEST_P(MotionFaultTableTest, EveryTargetIsAskedOrWhereTheJointStandsAndWithinItsLimits) {
  const TrustCase& c = GetParam();
  MotionChain chain(c.wire);
  const std::string file = dir_.File("robot.motion");
  if (c.command.command == Command::kPlay) {
    WriteText(file, kMotion);
  }
  const std::string fault = std::string(c.fault) + ":1@4/" + c.aim;
  chain.Device().ClearLog();
  ASSERT_TRUE(ParseFault(fault)) << fault;
  chain.Device().InjectFault(*ParseFault(fault));

  ProcessRun r;
  switch (c.command.command) {
    case Command::kHold:
      r = chain.Run({"--json", "hold", "--ids", "1,4,9"});
      break;
    case Command::kPose:
      r = chain.Run({"--json", "pose", file, "stand", "--ids", "1,4,9", "--yes"});
      break;
    case Command::kPlay:
      r = chain.Run({"--json", "play", file});
      break;
    case Command::kTeach:
      // Held at each end a moment (a step waits out its sweep, then rests), and left inside
      // the range.
      r = chain.RunWhileHand({"--json", "teach", "--ids", "4", "--seconds", "1.8", "--yes"},
                             {{"sweep 4 6400 5000 150", 300ms},
                              {"sweep 4 5000 9000 300", 500ms},
                              {"sweep 4 9000 7000 150", 0ms}});
      break;
    case Command::kWatch:
      r = chain.Run({"--json", "watch", "--ids", "1,4,9", "--count", "3", "--interval", "10"});
      break;
    case Command::kMove:
      r = chain.Run({"--json", "move", "--id", "4", "7000"});
      break;
  }
  SCOPED_TRACE(fault + "\n" + Describe(r));

  // Where each joint stands after the command (a hand moved ID 4 while teaching).
  std::map<std::int32_t, std::int32_t> stands = kStands;
  if (c.command.command == Command::kTeach) {
    stands[kSpoilt] = 7000;
  }
  // The targets a command may send a joint besides where it stands: what was asked.
  const auto asked = [&](std::int32_t id, std::int32_t target) {
    switch (c.command.command) {
      case Command::kPlay: {
        // On the path from where the joint stood through its poses.
        const std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> hull{
            {1, {6000, 6500}}, {4, {6400, 9000}}, {9, {7000, 7500}}};
        return target >= hull.at(id).first && target <= hull.at(id).second;
      }
      case Command::kMove:
        return id == kSpoilt && target == 7000;
      default:
        return false;
    }
  };
  const std::map<std::int32_t, std::vector<std::int32_t>> targets = chain.Targets();
  for (const auto& [id, sent] : targets) {
    const auto [lower, upper] = LimitsOf(id);
    for (const std::int32_t t : sent) {
      EXPECT_TRUE(t == stands.at(id) || asked(id, t))
          << "ID " << id << " was sent " << t << ", neither asked nor where it stands";
      EXPECT_TRUE(t >= lower && t <= upper) << "ID " << id << " was sent " << t;
    }
  }
  // A joint is held where it stands first, then moved.
  if (c.command.command == Command::kPlay) {
    for (const auto& [id, sent] : targets) {
      EXPECT_EQ(sent.front(), stands.at(id)) << "ID " << id;
    }
  }

  // A fault the line shakes off ends as asked; only a move whose answer never came fails.
  const std::string kind = c.fault;
  const bool unanswered_move =
      c.command.command == Command::kMove && (kind == "lost" || kind == "short" || kind == "late");
  EXPECT_EQ(r.status, unanswered_move ? 1 : 0);
  if (r.status != 0) {
    return;
  }
  // Exit 0: what was kept, shown or written is the truth.
  switch (c.command.command) {
    case Command::kHold: {
      const json j = json::parse(r.out);
      for (const json& joint : j["joints"]) {
        EXPECT_EQ(joint["target"], stands.at(joint["id"].get<std::int32_t>())) << joint;
      }
      for (const auto& [id, at] : stands) {
        EXPECT_TRUE(targets.count(id)) << "ID " << id << " got no position frame";
        EXPECT_FALSE(chain.Servo(id).motion.free) << "ID " << id;
      }
      break;
    }
    case Command::kPose: {
      const MotionRead read = ReadMotionFile(file);
      ASSERT_TRUE(read.motion);
      EXPECT_EQ(read.motion->FindPose("stand")->positions,
                (std::vector<std::int32_t>{6000, 6400, 7000}));
      break;
    }
    case Command::kPlay:
      for (const auto& [id, final] :
           std::map<std::int32_t, std::int32_t>{{1, 6000}, {4, 9000}, {9, 7000}}) {
        EXPECT_EQ(targets.at(id).back(), final) << "ID " << id;
      }
      break;
    case Command::kTeach: {
      const json row = json::parse(r.out)["ids"][0];
      EXPECT_EQ(row["status"], "verified") << row;
      EXPECT_EQ(row["min"], 5000) << row;
      EXPECT_EQ(row["max"], 9000) << row;
      const ParameterBlock block = chain.Servo(kSpoilt).block;
      EXPECT_EQ(BlockValue4(block, block::kLwlim), 5100);
      EXPECT_EQ(BlockValue4(block, block::kUplim), 8900);
      EXPECT_TRUE(targets.count(kSpoilt));  // the hold at the end, where the hand left it
      EXPECT_FALSE(targets.count(1) || targets.count(9));
      break;
    }
    case Command::kWatch: {
      std::istringstream lines(r.out);
      int count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        const json answer = json::parse(line);
        for (const json& p : answer["positions"]) {
          if (!p["raw"].is_null()) {
            EXPECT_EQ(p["raw"], stands.at(p["id"].get<std::int32_t>())) << p;
          }
        }
      }
      EXPECT_EQ(count, 3);
      EXPECT_TRUE(targets.empty());
      break;
    }
    case Command::kMove:
      EXPECT_EQ(targets.at(kSpoilt), std::vector<std::int32_t>{7000});
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Chain, MotionFaultTableTest, ::testing::ValuesIn(TrustCases()), CaseName);

// --- limits and sound reads, on a clean line ---

class MotionLimitsTest : public ::testing::Test {
 protected:
  MotionChain chain_{Wire::kAnd};
  TempDir dir_;
};

TEST_F(MotionLimitsTest, AMoveOutsideTheLimitsSendsNothingUnlessBeyondLimitsIsGiven) {
  struct Case {
    const char* target;
    bool beyond;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"4000", false, 2, "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent"},
      {"10010", false, 2, "ID 4: 10010 is above its LIM_L (upper) 10000; nothing sent"},
      {"10000", false, 0, ""},
      {"4000", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.beyond ? " --beyond-limits" : ""));
    chain_.Device().ClearLog();
    std::vector<std::string> args{"--json", "move", "--id", "4", c.target};
    if (c.beyond) {
      args.push_back("--beyond-limits");
    }
    const ProcessRun r = chain_.Run(args);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const json j = json::parse(r.out);
    if (c.status == 2) {
      EXPECT_EQ(j["error"]["code"], "outside-limits");
      EXPECT_TRUE(chain_.Targets().empty());
    } else {
      EXPECT_EQ(chain_.Targets().at(kSpoilt), std::vector<std::int32_t>{std::stoi(c.target)});
      EXPECT_EQ(j["beyond_limits"], c.beyond);
      // On the bench the limits are not read at all.
      EXPECT_EQ(chain_.Count(FrameKind::kBlockRead) == 0, c.beyond);
      const json limits{{"LIM_R", 4300}, {"LIM_L", 10000}};
      EXPECT_EQ(j["limits"], c.beyond ? json(nullptr) : limits);
    }
  }
}

TEST_F(MotionLimitsTest, AJointOutsideItsLimitsIsHeldWhereItStandsWithAWarning) {
  ASSERT_EQ(RunControlCommand(chain_.Device(), "hand 4 4000"), "ok");
  const ProcessRun r = chain_.Run({"--json", "hold", "--ids", "1,4,9"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const std::string warning =
      "ID 4 stands at 4000, below its LIM_R (lower) 4300: held where it stands";
  EXPECT_NE(r.err.find("tunedeck-cli: warning: " + warning), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(r.out)["warnings"], json::array({warning}));
  EXPECT_EQ(chain_.Targets().at(kSpoilt), std::vector<std::int32_t>{4000});

  // A pose captured there is kept, and said to be one play will refuse.
  const std::string file = dir_.File("robot.motion");
  const ProcessRun pose = chain_.Run({"pose", file, "low", "--ids", "1,4,9", "--yes"});
  ASSERT_EQ(pose.status, 0) << Describe(pose);
  EXPECT_NE(pose.err.find("pose low: ID 4 at 4000 is below its LIM_R (lower) 4300: play will "
                          "refuse it"),
            std::string::npos)
      << pose.err;
  ASSERT_TRUE(ReadMotionFile(file).motion);
  EXPECT_EQ(ReadMotionFile(file).motion->FindPose("low")->positions,
            (std::vector<std::int32_t>{6000, 4000, 7000}));
}

TEST_F(MotionLimitsTest, APlayFromOutsideTheLimitsKeepsEveryTargetWithinThem) {
  const std::string file = dir_.File("robot.motion");
  WriteText(file, kMotion);
  ASSERT_EQ(RunControlCommand(chain_.Device(), "hand 4 4000"), "ok");
  chain_.Device().ClearLog();
  const ProcessRun r = chain_.Run({"play", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("ID 4 stands at 4000, below its LIM_R (lower) 4300"), std::string::npos)
      << r.err;
  const std::vector<std::int32_t> sent = chain_.Targets().at(kSpoilt);
  ASSERT_GE(sent.size(), 3u);
  // Held where it stands (the exchange is measured with that target too), then the play from
  // the nearer limit on: nothing else below it.
  const auto play =
      std::find_if(sent.begin(), sent.end(), [](std::int32_t t) { return t != 4000; });
  EXPECT_GT(play - sent.begin(), 0);
  for (auto t = play; t != sent.end(); ++t) {
    EXPECT_GE(*t, kLower) << t - sent.begin();
  }
  EXPECT_EQ(sent.back(), 9000);
}

TEST_F(MotionLimitsTest, ADryRunChecksTheLimitsWithAPortAndSaysSoWithoutOne) {
  const std::string file = dir_.File("robot.motion");
  std::string text = kMotion;
  text.replace(text.find("4=9000"), 6, "4=10500");
  WriteText(file, text);
  chain_.Device().ClearLog();
  const ProcessRun r = chain_.Run({"--json", "play", file, "--dry-run"});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_NE(r.err.find(":8: pose b: ID 4 target 10500 is above its LIM_L (upper) 10000"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(json::parse(r.out)["error"]["code"], "outside-limits");
  EXPECT_EQ(chain_.Count(FrameKind::kPosition) + chain_.Count(FrameKind::kFree), 0u);
  EXPECT_GT(chain_.Count(FrameKind::kBlockRead), 0u);
  // The real play refuses it the same way.
  EXPECT_EQ(chain_.Run({"play", file}).status, 2);
  EXPECT_TRUE(chain_.Targets().empty());

  WriteText(file, kMotion);
  const ProcessRun checked = chain_.Run({"--json", "play", file, "--dry-run"});
  ASSERT_EQ(checked.status, 0) << Describe(checked);
  EXPECT_EQ(json::parse(checked.out)["limits_checked"], true);
  const ProcessRun unchecked = Cli({"--json", "play", file, "--dry-run"});
  ASSERT_EQ(unchecked.status, 0) << Describe(unchecked);
  EXPECT_EQ(json::parse(unchecked.out)["limits_checked"], false);
  EXPECT_NE(unchecked.err.find("not checked against the servos' limits"), std::string::npos)
      << unchecked.err;
  EXPECT_TRUE(chain_.Targets().empty());
}

TEST_F(MotionLimitsTest, AJointNeverReadSoundlyIsRefusedAndGetsNoPositionFrame) {
  // Every answer of ID 4's to a free frame garbled: the others hold, ID 4 gets nothing.
  chain_.Device().InjectFault(*ParseFault("garbage@4/free"));
  const ProcessRun hold = chain_.Run({"--json", "hold", "--ids", "1,4,9"});
  EXPECT_EQ(hold.status, 1) << Describe(hold);
  EXPECT_NE(hold.err.find("ID 4: its position could not be read soundly (noise on the line?)"),
            std::string::npos)
      << hold.err;
  EXPECT_NE(hold.err.find("tunedeck-cli doctor --port"), std::string::npos) << hold.err;
  EXPECT_EQ(json::parse(hold.out)["error"]["code"], "unsound-position");
  EXPECT_FALSE(chain_.Targets().count(kSpoilt));
  EXPECT_EQ(chain_.Targets().at(1), std::vector<std::int32_t>{6000});

  const std::string file = dir_.File("robot.motion");
  WriteText(file, kMotion);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"play", file}, {"pose", file, "stand", "--yes"}, {"free", "--id", "4"}}) {
    SCOPED_TRACE(args[0]);
    chain_.Device().ClearLog();
    const ProcessRun r = chain_.Run(args);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("ID 4: its position could not be read soundly (noise on the line?)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(chain_.Targets().count(kSpoilt));
  }
  // A watch shows it as unreadable, and goes on.
  const ProcessRun watch =
      chain_.Run({"--json", "watch", "--ids", "1,4", "--count", "2", "--interval", "10"});
  ASSERT_EQ(watch.status, 0) << Describe(watch);
  std::istringstream lines(watch.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const json j = json::parse(line);
    EXPECT_EQ(j["positions"][0]["position"], 6000);
    EXPECT_TRUE(j["positions"][1]["position"].is_null());
    EXPECT_EQ(j["positions"][1]["unreadable"],
              "ID 4: its position could not be read soundly (noise on the line?)");
  }
  EXPECT_EQ(count, 2);
  const ProcessRun text = chain_.Run({"watch", "--ids", "1,4", "--count", "1"});
  EXPECT_TRUE(text.out.ends_with("  1:6000  4:?\n")) << text.out;
}

}  // namespace
}  // namespace tunedeck
