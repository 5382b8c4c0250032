// The assembly line end to end: tunedeck-cli line against tunedeck-sim, whose servo the test
// swaps through its control commands as the station asks, like the person at the station.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/device/parameter_changes.h"
#include "core/history/snapshot.h"
#include "core/line/profile.h"
#include "core/line/progress.h"
#include "core/line/station.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"
#include "sim/virtual_device.h"
#include "support/program_paths.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process with its standard input, output and error on pipes.
class Process {
 public:
  // Starts the program at once. If the pipes or the fork fail, pid_ stays -1, Kill does nothing
  // and Wait returns -2, which no test takes for a success.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these pipe ends out of the other children the test starts. An inherited
    // write end would hold the pipe open, and the reader would never see the end of the output.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive execv
      // while the originals close.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // These are set on top of the inherited environment and replace variables of the same name.
      for (const auto& [k, v] : env) {
        setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process, which would otherwise run or be written twice.
      _exit(127);
    }
    // The parent must drop the child's ends: with out[1] or err[1] still open here, read would
    // never report the end after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // Kills before waiting, so a run that hangs cannot outlive its test, and reaps the child so that
  // no zombie is left.
  ~Process() {
    Kill(SIGKILL);
    Wait(5s);
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Write(const std::string& text) {
    [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
  }
  // The next line of standard output (without its newline); empty optional at the end of the
  // output or when `wait` runs out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds wait) {
    // One deadline covers all passes of the loop, so output on standard error cannot stretch the
    // wait.
    const auto deadline = Clock::now() + wait;
    for (;;) {
      // Looked at before the time and the pipe, so a line already buffered is still returned after
      // the deadline or after the output has closed.
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        // AllOut holds only lines that were handed out here. Text still in the pipe or in buffer_
        // is not in it.
        all_out_ += line + "\n";
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || out_ < 0) {
        return std::nullopt;
      }
      pollfd pf[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      // Both pipes are polled so that a child writing much to standard error does not block. Once
      // err_ is closed only the first entry counts. A timeout or an interrupted poll goes back to
      // the deadline check.
      if (poll(pf, err_ >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char buf[4096];
      // A hangup can arrive with data still unread, so reading goes on until read returns 0. Only
      // then is the pipe closed and left out of later polls.
      if (err_ >= 0 && (pf[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(err_, buf, sizeof buf);
        if (n > 0) {
          err_text_.append(buf, static_cast<std::size_t>(n));
        } else {
          close(err_);
          err_ = -1;
        }
      }
      if (pf[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) {
          buffer_.append(buf, static_cast<std::size_t>(n));
        } else {
          close(out_);
          out_ = -1;
          // Text left without a newline gets one, so the next pass finds it in the buffer and
          // returns it like any other line.
          if (!buffer_.empty()) {
            buffer_ += '\n';
            out_ = -2;  // one last line without its newline
          }
        }
      }
      if (out_ == -2) {
        out_ = -1;
        continue;
      }
    }
  }
  // Signals only a child that has not been reaped. After that the system may give the same pid to
  // another process.
  void Kill(int sig) {
    if (pid_ > 0 && status_ < -1) {
      kill(pid_, sig);
    }
  }
  // The exit status; -1 when it was killed or is still running after `wait`.
  int Wait(std::chrono::milliseconds wait) {
    // Checks every 10 ms, and at least once, so Wait(0ms) just asks whether the child has ended.
    // Nothing is read from the pipes here: a child that has filled one stays blocked until
    // ReadLine is called.
    const auto deadline = Clock::now() + wait;
    while (pid_ > 0 && status_ < -1) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The result is kept, so later calls return it without another waitpid, which would fail
        // for a reaped child.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() >= deadline) {
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  const std::string& AllOut() const { return all_out_; }
  const std::string& Err() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  // -2 means not reaped yet, -1 ended by a signal, 0 or more the exit code. Kill and Wait both
  // test for a value below -1.
  int status_ = -2;
  std::string buffer_, all_out_, err_text_;
};

// Owns a fresh directory for one test and removes it with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tunedeck_line_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// The six-joint arm: every servo comes from the factory as ID 1.
constexpr const char* kArm =
    "[Robot]\n"
    "Name=arm6\n"
    "[Joint.base]\nID=1\nFile=base.VXP\nPartial=yes\n"
    "[Joint.shoulder]\nID=2\nFile=strong.VXP\nPartial=yes\nOffset=150\n"
    "[Joint.elbow]\nID=3\nFile=strong.VXP\nPartial=yes\nOffset=190\n"
    "[Joint.wrist]\nID=4\nOffset=100\n"
    "[Joint.roll]\nID=5\nFile=base.VXP\nPartial=yes\nOffset=210\n"
    "[Joint.grip]\nID=6\n";

// Connects two children: the simulator, steered through its standard input, and the line command,
// which reaches it through the link. Drive reads the station's prompts and swaps the servo to
// match, and Leave records each servo's final state for ExpectSetUp.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both files give only some of the keys, which is why the joints that use them say
    // Partial=yes.
    std::ofstream(dir_.File("base.VXP")) << "[Corvane]\r\nSTR1=80\r\nPUNCH=7\r\nREVERSE=1\r\n";
    std::ofstream(dir_.File("strong.VXP"))
        << "[Corvane]\r\nSTR1=120\r\nSPD1=40\r\nSAF=200\r\nPWM=1\r\nLIM_L=9000\r\n";
    profile_path_ = dir_.File("arm6.ini");
    std::ofstream(profile_path_) << kArm;
    // The expectations come from the profile as the program's own loader reads it, so IDs,
    // parameters and offsets are not repeated in the tests.
    const ProfileLoad load = LoadProfile(profile_path_);
    ASSERT_TRUE(load.ok());
    profile_ = load.profile;
    link_ = dir_.File("port");
    sim_ = std::make_unique<Process>(
        TUNEDECK_SIM_PATH,
        std::vector<std::string>{"--link", link_, "--no-pace", "--control", "-"});
    // Also takes the start-up line out of the way. Left unread, it would be returned as the reply
    // to the first Control command.
    ASSERT_TRUE(sim_->ReadLine(5s)) << "the virtual device did not start";
  }

  // One command gives one reply line, and both must stay paired: an unread reply would be taken
  // for the answer to the next command.
  std::string Control(const std::string& command) {
    sim_->Write(command + "\n");
    const std::optional<std::string> reply = sim_->ReadLine(5s);
    EXPECT_TRUE(reply) << command;
    return reply.value_or("");
  }

  // All runs of a test share one profile, link and state directory, so a later run finds the
  // progress and snapshots of an earlier one.
  std::unique_ptr<Process> Line(std::vector<std::string> extra) {
    std::vector<std::string> args{"line", profile_path_, "--port", link_, "--yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(
        TUNEDECK_CLI_PATH, args,
        std::map<std::string, std::string>{{"XDG_STATE_HOME", dir_.File("state")}});
  }

  const ProfileJoint& Joint(const std::string& name) const {
    for (const ProfileJoint& j : profile_.joints) {
      if (j.name == name) {
        return j;
      }
    }
    // An unknown name fails the test, but a reference must still be returned, so the first joint
    // stands in.
    ADD_FAILURE() << name;
    return profile_.joints.front();
  }

  // What the joint's servo must hold: its settings over the factory block.
  ParameterBlock Expected(const ProfileJoint& joint) const {
    // Starts from the factory block so that bytes the profile does not set are compared too. Joint
    // grip gives only an ID, so its block must come back unchanged.
    ParameterBlock b = VirtualDevice::DefaultBlock();
    if (!joint.parameters.empty()) {
      ChangeParameters(joint.parameters)(b);
    }
    if (joint.offset) {
      SetBlockOffset(b, *joint.offset);
    }
    return b;
  }

  struct DriveOptions {
    std::vector<std::string> never_come;  // joints whose servo is never connected
    // Left empty it never matches, as the pattern for a finished joint needs a name of at least
    // one character.
    std::string kill_after;               // SIGKILL the run once this joint is done
    bool refuse_first = false;  // a servo of another joint on the line is refused before a swap
  };

  // Plays the person at the station until the run ends; the state each servo was left in, by
  // the joint it was connected for.
  void Drive(Process& run) { Drive(run, DriveOptions()); }
  void Drive(Process& run, const DriveOptions& how) {
    // Drive acts on these three kinds of line, with the joint's name in the first group. They
    // follow the program's wording, so a change there means that no servo is swapped.
    const std::regex connect(R"(^Connect the servo of joint (\S+) \(ID \d+\) alone\.)");
    const std::regex disconnect(R"(^Disconnect the servo of joint (\S+) )");
    const std::regex done(R"(^joint (\S+): (done|recognised), verified OK)");
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      const std::optional<std::string> line = run.ReadLine(1s);
      if (!line) {
        // A silent second ends the loop only if the run has exited or its report is already out.
        // Otherwise the station may just be busy or waiting.
        if (run.Wait(0ms) != -1 || run.AllOut().find("Line report") != std::string::npos) {
          break;
        }
        continue;
      }
      std::smatch m;
      if (std::regex_search(*line, m, connect)) {
        const std::string joint = m[1];
        bool never = false;
        for (const auto& n : how.never_come) {
          never |= n == joint;
        }
        // A repeated prompt for the servo already attached is ignored, since attaching again would
        // replace a servo that is being set up.
        if (never || on_line_ == joint) {
          continue;
        }
        if (!on_line_.empty() && how.refuse_first) {
          // A careless swap: the last servo is still there; the station must not take it.
          std::optional<std::string> next;
          // Reads on until the refusal names the joint of the servo still attached. The loop also
          // ends when no line comes within 5 s, and then next is empty and the check below fails.
          while ((next = run.ReadLine(5s)) &&
                 next->find("is already set up as joint " + on_line_) == std::string::npos) {
          }
          EXPECT_TRUE(next) << "a set-up servo was not refused\n" << run.AllOut();
          Leave();
        }
        // Every new servo answers as ID 1, as from the factory. on_line_ is set only after the
        // simulator has agreed.
        ASSERT_EQ(Control("attach 1"), "ok");
        on_line_ = joint;
      } else if (std::regex_search(*line, m, disconnect)) {
        Leave();
      } else if (std::regex_search(*line, m, done) && m[1] == how.kill_after) {
        // Returns without calling Leave, so the servo stays attached and on_line_ still names it
        // when the next Drive begins.
        run.Kill(SIGKILL);
        run.Wait(5s);
        return;
      }
    }
    EXPECT_NE(run.Wait(10s), -1) << "the run did not end\n" << run.AllOut();
    // The last servo may still be attached when the run ends. Its state has to be noted as well.
    if (!on_line_.empty()) {
      Leave();
    }
  }

  // Takes the servo off the line, noting the state it was left in.
  void Leave() {
    if (on_line_.empty()) {
      return;
    }
    // The state must be asked for before the servo is detached.
    left_[on_line_] = Control("status");
    ASSERT_EQ(Control("detach"), "ok");
    on_line_.clear();
  }

  void ExpectSetUp(const std::string& joint_name) {
    const ProfileJoint& joint = Joint(joint_name);
    // The ID and the block are compared as one text, such as "ID 2 BLOCK " and the bytes in hex. A
    // joint whose servo was never taken off gives an empty string and fails.
    EXPECT_EQ(left_[joint_name],
              "ID " + std::to_string(joint.id) + " BLOCK " + BlockToHex(Expected(joint)))
        << joint_name;
  }

  TempDir dir_;
  std::string profile_path_, link_;
  Profile profile_;
  std::unique_ptr<Process> sim_;
  // The joint whose servo is attached now, empty when Drive has attached none.
  std::string on_line_;
  std::map<std::string, std::string> left_;
};

// Three runs over one profile: a full one, one that finds everything done, and one with --restart
// that starts over for the next robot.
TEST_F(LineTest, SixServosFromTheFactoryEachEndWithTheirIdParametersAndOffset) {
  auto run = Line({});
  Drive(*run);
  ASSERT_EQ(run->Wait(1s), 0) << run->AllOut() << run->Err();
  for (const ProfileJoint& joint : profile_.joints) {
    ExpectSetUp(joint.name);
  }
  // Each write kept the factory block it replaced; base already answered as ID 1.
  const SnapshotList snapshots = ListSnapshots(dir_.File("state/tunedeck/snapshots"));
  EXPECT_EQ(snapshots.snapshots.size(), profile_.joints.size());
  for (const SnapshotEntry& e : snapshots.snapshots) {
    EXPECT_EQ(e.record.block, VirtualDevice::DefaultBlock()) << e.path;
  }
  const Progress progress = ReadProgress(ProgressPath(profile_path_)).progress;
  for (const ProfileJoint& joint : profile_.joints) {
    EXPECT_TRUE(JointDone(progress, joint)) << joint.name;
  }
  EXPECT_NE(run->AllOut().find(BigNumber(6)), std::string::npos) << run->AllOut();

  // A second run has nothing left to do and touches no servo.
  auto again = Line({"--json"});
  ASSERT_EQ(again->Wait(10s), 0) << again->Err();
  std::string out;
  // The pipe keeps its content after the process has exited, so the report can still be read here.
  while (auto l = again->ReadLine(1s)) {
    out += *l;
  }
  const nlohmann::json report = nlohmann::json::parse(out);
  EXPECT_TRUE(report["complete"].get<bool>());
  for (const auto& j : report["joints"]) {
    EXPECT_EQ(j["status"], "earlier") << j.dump();
  }

  // The next robot from the same profile: every joint again, the first robot's progress kept.
  left_.clear();
  auto next = Line({"--restart"});
  Drive(*next);
  ASSERT_EQ(next->Wait(1s), 0) << next->AllOut() << next->Err();
  EXPECT_NE(next->Err().find("progress is kept as " + ProgressPath(profile_path_) + ".1"),
            std::string::npos)
      << next->Err();
  for (const ProfileJoint& joint : profile_.joints) {
    ExpectSetUp(joint.name);
  }
  // Both files must show every joint done: the one set aside as .1 and the new one.
  const Progress kept = ReadProgress(ProgressPath(profile_path_) + ".1").progress;
  const Progress fresh = ReadProgress(ProgressPath(profile_path_)).progress;
  for (const ProfileJoint& joint : profile_.joints) {
    EXPECT_TRUE(JointDone(kept, joint)) << joint.name;
    EXPECT_TRUE(JointDone(fresh, joint)) << joint.name;
  }
}

TEST_F(LineTest, ARunKilledInTheMiddleResumesWithTheJointsNotDone) {
  auto first = Line({});
  // No servo is withheld, and the run is killed as soon as elbow is reported done.
  Drive(*first, {{}, "elbow", false});
  Progress progress = ReadProgress(ProgressPath(profile_path_)).progress;
  for (const ProfileJoint& joint : profile_.joints) {
    // The order is base, shoulder, elbow, so exactly these three are recorded. SIGKILL leaves no
    // time to save, so each joint must be in the file by the time its line is printed.
    EXPECT_EQ(JointDone(progress, joint),
              joint.name == "base" || joint.name == "shoulder" || joint.name == "elbow")
        << joint.name;
  }
  // The elbow's servo is still on the line: the next run must not take it for the wrist.
  auto second = Line({});
  // on_line_ is still elbow here, so the first prompt expects a refusal that names elbow before
  // the swap is made.
  Drive(*second, {{}, "", true});
  ASSERT_EQ(second->Wait(1s), 0) << second->AllOut() << second->Err();
  EXPECT_EQ(second->AllOut().find("Connect the servo of joint shoulder"), std::string::npos);
  for (const ProfileJoint& joint : profile_.joints) {
    // left_ spans both runs: base and shoulder were noted in the first, elbow only when it was
    // taken off in the second.
    ExpectSetUp(joint.name);
  }
  progress = ReadProgress(ProgressPath(profile_path_)).progress;
  for (const ProfileJoint& joint : profile_.joints) {
    EXPECT_TRUE(JointDone(progress, joint)) << joint.name;
  }
}

TEST_F(LineTest, AServoThatNeverComesIsReportedAndSkippedAndTheRestGoOn) {
  // Empties the line first, so that no servo is there to be taken for the shoulder's.
  ASSERT_EQ(Control("detach"), "ok");
  auto run = Line({"--wait", "1", "--only", "shoulder", "wrist"});
  Drive(*run, {{"shoulder"}, "", false});
  // One skipped joint is enough for exit status 1, even though the wrist is then set up
  // completely.
  EXPECT_EQ(run->Wait(1s), 1) << run->AllOut() << run->Err();
  EXPECT_NE(run->AllOut().find("joint shoulder (ID 2): SKIPPED: no servo was found within 1 s"),
            std::string::npos)
      << run->AllOut();
  ExpectSetUp("wrist");
  const Progress progress = ReadProgress(ProgressPath(profile_path_)).progress;
  EXPECT_FALSE(JointDone(progress, Joint("shoulder")));
  EXPECT_TRUE(JointDone(progress, Joint("wrist")));
}

TEST_F(LineTest, TwoDevicesAtOnceAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(Control("attach 1"), "ok");
  ASSERT_EQ(Control("two"), "ok");
  auto run = Line({"--wait", "1", "--only", "elbow"});
  // Drive is not used, because a prompt must not lead to a swap here: the two devices have to stay
  // on the line.
  EXPECT_EQ(run->Wait(20s), 1);
  std::string out;
  while (auto l = run->ReadLine(1s)) {
    out += *l + "\n";
  }
  EXPECT_NE(out.find("Two devices answer at once"), std::string::npos) << out;
  EXPECT_NE(out.find("joint elbow (ID 3): SKIPPED"), std::string::npos) << out;
  EXPECT_EQ(Control("status"), "two ID 1 BLOCK " + BlockToHex(VirtualDevice::DefaultBlock()));
  // Each write keeps a snapshot of the block it replaces, so a missing directory shows that no
  // write got that far.
  EXPECT_FALSE(fs::exists(dir_.File("state/tunedeck/snapshots")));
}

TEST_F(LineTest, AProfileWithErrorsTouchesNoServo) {
  std::ofstream(profile_path_) << "[Joint.a]\nID=4\n[Joint.b]\nID=4\nColour=red\n";
  auto run = Line({});
  EXPECT_EQ(run->Wait(10s), 2);
  // The lines are dropped on purpose: ReadLine is also what collects standard error, and without
  // this loop Err() would be empty.
  while (run->ReadLine(200ms)) {
  }
  EXPECT_NE(run->Err().find(profile_path_ + ":4:"), std::string::npos) << run->Err();
  EXPECT_NE(run->Err().find(profile_path_ + ":5:"), std::string::npos) << run->Err();
  EXPECT_FALSE(fs::exists(ProgressPath(profile_path_)));
}

}  // namespace
}  // namespace tunedeck
