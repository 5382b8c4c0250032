// The station's decisions against the virtual device, with the person at the station and the
// clock played by the test.
#include "core/line/station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/device/parameter_changes.h"
#include "core/protocol/parameter_block.h"
#include "core/serial/comm_x.h"
#include "ini/temp_dir.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WriteBytes;

// Time moves only when the station sleeps.
class FakeClock : public StationClock {
 public:
  StationClockPoint Now() override { return now_; }
  // Sleeping jumps straight to the requested time, so timeouts cost no real time. The maximum
  // keeps the clock from running backwards when that time has already passed.
  void SleepUntil(StationClockPoint when) override { now_ = std::max(now_, when); }

 private:
  StationClockPoint now_{};
};

class FakePrompt : public StationPrompt {
 public:
  bool AskConnect(const ProfileJoint& joint) override {
    said.push_back("ask connect " + joint.name);
    // Asked before on_connect, so a test can quit, or arm a fault, while the joint's servo is not
    // yet on the line.
    if (on_ask && !on_ask(joint)) {
      return false;
    }
    if (on_connect) {
      on_connect(joint);
    }
    return true;
  }
  void Say(const std::string& text) override {
    said.push_back(text);
    // Finding the phrase at position 0 means the text starts with it. The fake person acts on the
    // station's own wording, so these phrases must match what the station says.
    if (on_disconnect && text.rfind("Disconnect the servo of joint ", 0) == 0) {
      on_disconnect();
    }
    if (on_connect && text.rfind("Connect the servo of joint ", 0) == 0) {
      for (const ProfileJoint* j : joints) {
        // The trailing space makes the whole name match; without it a joint named "arm" would also
        // be found in a message about "arm2".
        if (text.find("joint " + j->name + " ") != std::string::npos) {
          on_connect(*j);
        }
      }
    }
  }
  void ShowResult(const JointReport& report) override { results.push_back(report); }
  FailureChoice AskFailure(const ProfileJoint&, const std::string& why) override {
    failures.push_back(why);
    // Without a scripted answer the run quits, so an unexpected failure ends the test instead of
    // being retried without end.
    if (choices.empty()) {
      return FailureChoice::kQuit;
    }
    const FailureChoice c = choices.front();
    choices.pop_front();
    return c;
  }
  bool Stopped() override { return stop; }
  bool AskTakeServo(const ProfileJoint& joint, const ProfileJoint& holder) override {
    // Recorded as well as answered, so tests can tell whether the question was put at all.
    said.push_back("ask take for " + joint.name + " from " + holder.name);
    return take;
  }

  std::vector<const ProfileJoint*> joints;
  std::function<bool(const ProfileJoint&)> on_ask;  // false: quit
  std::function<void(const ProfileJoint&)> on_connect;
  std::function<void()> on_disconnect;
  std::deque<FailureChoice> choices;
  bool stop = false;
  bool take = true;  // the answer to "rename it?"
  std::vector<std::string> said;
  std::vector<std::string> failures;
  std::vector<JointReport> results;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.id = 1;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    // Start comes first because it supplies the port path that the resolver and the bus below are
    // given.
    const std::string path = device_->Start();
    comm_ = std::make_unique<TCommX>();
    // Ignores the port number, so whichever one is opened leads to the virtual device.
    comm_->SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
    comm_->SetBitRate(115200);
    comm_->SetParityBit(cpbEven);
    comm_->SetFlowCtrl(cfcNone);
    comm_->SetTimeOutReceive(100);
    comm_->SetSettlePauses(false);
    comm_->Open();
    bus_ = std::make_unique<DeviceBus>(*comm_, path);
    // Replaces the bus's real pauses with nothing; together with the unpaced device and the settle
    // pauses turned off this keeps the tests quick.
    bus_->SetSleeper([](std::chrono::milliseconds) {});
    // Names only two parameters, so profiles that use it say Partial=yes and the servo's other
    // values have to survive the write.
    WriteBytes(dir_.File("fast.VXP"), "[Corvane]\r\nSTR1=90\r\nDBAND=4\r\n");
    options_.yes = true;
    options_.wait = 1s;
    options_.snapshot_folder = dir_.File("snapshots");
  }
  void TearDown() override {
    // The bus was built on *comm_, so it goes before the port is closed, and the device stops
    // last, once nothing talks to it.
    bus_.reset();
    comm_->Close();
    device_->Stop();
  }

  void LoadArm(const std::string& text) {
    WriteBytes(dir_.File("arm.ini"), text);
    const ProfileLoad load = LoadProfile(dir_.File("arm.ini"));
    ASSERT_TRUE(load.ok()) << (load.errors.empty() ? "" : load.errors.front());
    profile_ = load.profile;
    for (const ProfileJoint& j : profile_.joints) {
      prompt_.joints.push_back(&j);
    }
  }
  LineReport Run() { return RunLine(profile_, *bus_, prompt_, clock_, options_); }

  // Builds the block a finished joint should hold: the factory block, then the joint's parameters,
  // then its offset. Bytes the profile does not mention keep their defaults, so comparing whole
  // blocks also catches stray changes.
  ParameterBlock Wanted(const ProfileJoint& joint) const {
    ParameterBlock b = VirtualDevice::DefaultBlock();
    if (!joint.parameters.empty()) {
      ChangeParameters(joint.parameters)(b);
    }
    if (joint.offset) {
      SetBlockOffset(b, *joint.offset);
    }
    return b;
  }
  std::size_t FramesOf(FrameKind kind) const {
    std::size_t n = 0;
    // Counts by the kind of the logged bytes, so the tests judge what reached the device rather
    // than what the station reports.
    for (const FrameLogEntry& e : device_->Log()) {
      n += ClassifyFrame(e.bytes) == kind ? 1 : 0;
    }
    return n;
  }
  bool Said(const std::string& part) const {
    for (const std::string& s : prompt_.said) {
      if (s.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<TCommX> comm_;
  std::unique_ptr<DeviceBus> bus_;
  Profile profile_;
  FakePrompt prompt_;
  FakeClock clock_;
  StationOptions options_;
};

constexpr const char* kOneJoint = "[Joint.knee]\nID=7\nFile=fast.VXP\nPartial=yes\nOffset=120\n";

TEST_F(StationTest, AServoThatAlreadyHoldsItsIdAndSettingsIsOnlyVerified) {
  LoadArm(kOneJoint);
  // The servo arrives exactly as a finished joint would be, which leaves the station nothing to
  // write.
  device_->Attach(7, Wanted(profile_.joints[0]));
  device_->ClearLog();
  const LineReport report = Run();
  ASSERT_EQ(report.joints.size(), 1u);
  EXPECT_EQ(report.joints[0].status, JointStatus::kRecognised) << report.joints[0].verify;
  EXPECT_TRUE(report.RunOk());
  EXPECT_EQ(FramesOf(FrameKind::kIdWrite), 0u);
  EXPECT_EQ(FramesOf(FrameKind::kBlockWrite), 0u);
  // A snapshot belongs to a block write; with no write there is no path to report.
  EXPECT_TRUE(report.joints[0].snapshot.empty());
}

TEST_F(StationTest, AServoWithTheIdButNotTheSettingsGetsOneBlockWriteAndNoIdWrite) {
  LoadArm(kOneJoint);
  device_->Attach(7, VirtualDevice::DefaultBlock());
  device_->ClearLog();
  const LineReport report = Run();
  EXPECT_EQ(report.joints[0].status, JointStatus::kDone) << report.joints[0].verify;
  EXPECT_EQ(device_->Block(), Wanted(profile_.joints[0]));
  EXPECT_EQ(FramesOf(FrameKind::kIdWrite), 0u);
  // Exactly one write: the check that follows it must read the block, not send it again.
  EXPECT_EQ(FramesOf(FrameKind::kBlockWrite), 1u);
  EXPECT_FALSE(report.joints[0].snapshot.empty());
}

// A servo that comes holding the ID of a joint not yet done is named as that joint's before
// it is renamed: with --yes the report keeps the note; a person may decline, and it stays.
TEST_F(StationTest, AServoHoldingAPendingJointsIdIsNamedBeforeItIsRenamed) {
  constexpr const char* kTwoJoints =
      "[Joint.knee]\nID=7\nFile=fast.VXP\nPartial=yes\nOffset=120\n"
      "[Joint.ankle]\nID=5\nFile=fast.VXP\nPartial=yes\nOffset=120\n";
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "--yes" : "declined");
    LoadArm(kTwoJoints);
    // The first pass records knee as done. Without removing that file the second pass would find
    // the joint finished and not handle the servo at all.
    std::remove(ProgressPath(profile_.path).c_str());
    prompt_.said.clear();
    // Set to decline in both passes. The --yes pass must still rename the servo, which shows that
    // this answer is not used there.
    prompt_.take = false;
    options_.yes = yes;
    // Restricting the run to knee leaves ankle pending, so ID 5 still belongs to a joint that is
    // waiting for its servo.
    options_.only = {"knee"};
    device_->Attach(5, VirtualDevice::DefaultBlock());
    device_->ClearLog();
    const LineReport report = Run();
    const JointReport& knee = report.joints[0];
    EXPECT_TRUE(Said("this servo holds ID 5, joint ankle's"));
    if (yes) {
      EXPECT_EQ(knee.status, JointStatus::kDone) << knee.verify;
      EXPECT_EQ(knee.note, "this servo holds ID 5, joint ankle's; renamed to ID 7");
      EXPECT_EQ(device_->Id(), 7);
      // Renamed, read back and written, and still as stiff as it came.
      EXPECT_EQ(FramesOf(FrameKind::kFree), 0u);
      EXPECT_FALSE(device_->Motion().free);
    } else {
      EXPECT_TRUE(Said("ask take for knee from ankle"));
      EXPECT_EQ(knee.status, JointStatus::kSkipped);
      EXPECT_EQ(device_->Id(), 5);
      // Declining has to take effect before anything is sent; a skipped status alone would not
      // prove that.
      EXPECT_EQ(FramesOf(FrameKind::kIdWrite), 0u);
    }
  }
}

struct FailureCase {
  const char* name;
  Fault fault;
  const char* why;  // part of the reason given
  bool writes;      // a block write goes out (else the servo's block stays as it was)
};

class StationFailureTest : public StationTest, public ::testing::WithParamInterface<FailureCase> {};

// With --yes a failed joint is tried once more, then left for a later run, and the progress
// says why. A garbled block read is never written back over the servo.
TEST_P(StationFailureTest, YesRetriesOnceThenSkipsAndSaysWhy) {
  LoadArm(kOneJoint);
  // The fault repeats for every matching frame, so the automatic second try fails as well and the
  // joint ends as skipped.
  device_->InjectFault(GetParam().fault);
  const LineReport report = Run();
  const JointReport& r = report.joints[0];
  EXPECT_EQ(r.status, JointStatus::kSkipped);
  EXPECT_NE(r.verify.find(GetParam().why), std::string::npos) << r.verify;
  EXPECT_FALSE(report.RunOk());
  EXPECT_TRUE(Said("Retrying joint knee (ID 7): "));
  const Progress progress = ReadProgress(ProgressPath(profile_.path)).progress;
  ASSERT_NE(FindJoint(progress, "knee"), nullptr);
  EXPECT_FALSE(FindJoint(progress, "knee")->done);
  // The progress file must carry the same reason as the report, since it is what a later run or a
  // person has to go on.
  EXPECT_EQ(FindJoint(progress, "knee")->verify, r.verify);
  // When the ID write or the block read fails, the station has to stop before the block write, so
  // the servo keeps its factory block.
  if (!GetParam().writes) {
    EXPECT_EQ(FramesOf(FrameKind::kBlockWrite), 0u);
    EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
  }
}

// BlockNotStored is caught by reading back. Byte 2 is the high half of STR1: 90 is stored doubled
// as 180 (0xB4), so 0B is sent there. The other two cases limit the fault to one kind of frame, so
// the failure arises at that step. The lambda at the end turns each case's name into the test's
// suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, StationFailureTest,
    ::testing::Values(
        FailureCase{"BlockNotStored", Fault(FaultKind::kNoStore, Fault::kEveryFrame),
                    "Verify failed: the servo does not hold what was written (byte 2 wrote", true},
        FailureCase{"IdWriteSilent",
                    Fault(FaultKind::kSilent, Fault::kEveryFrame).OnlyFor(FrameKind::kIdWrite),
                    "The ID write got no answer: still ID 1.", false},
        FailureCase{"BlockReadGarbled",
                    Fault(FaultKind::kGarbage, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead),
                    "The block read failed: the block read is unstable (noise on the line?).",
                    false}),

    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, ASnapshotThatCannotBeSavedStopsTheWrite) {
  LoadArm(kOneJoint);
  // A plain file blocks the creation of the folder. The old block cannot be kept then, so the
  // station must give up the write rather than overwrite settings it has no copy of.
  WriteBytes(dir_.File("snapshots"), "a file where the folder should be");
  const LineReport report = Run();
  EXPECT_EQ(report.joints[0].status, JointStatus::kSkipped);
  EXPECT_NE(report.joints[0].verify.find("snapshot"), std::string::npos);
  EXPECT_EQ(FramesOf(FrameKind::kBlockWrite), 0u);
  EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
}

// The person at the station: connects the joint's servo when asked (a fresh one from the
// factory, ID 1) and takes it off when told to.
void PlayTheLine(FakePrompt& prompt, VirtualDevice& device, std::string& on_line) {
  prompt.on_connect = [&](const ProfileJoint& j) {
    // A repeated request for the joint already on the line changes nothing. Attaching again would
    // put back a factory servo with ID 1 and undo what the station had written before a retry. The
    // callbacks hold references, so the caller's on_line must outlive the run.
    if (on_line != j.name) {
      device.Attach(1, VirtualDevice::DefaultBlock());
      on_line = j.name;
    }
  };
  prompt.on_disconnect = [&] {
    device.Detach();
    on_line.clear();
  };
}

TEST_F(StationTest, AskedAfterAFailureRetryFinishesTheJointAndQuitKeepsWhatIsDone) {
  options_.yes = false;
  options_.wait.reset();
  LoadArm(
      "[Joint.hip]\nID=3\n[Joint.knee]\nID=7\nFile=fast.VXP\nPartial=yes\n[Joint.ankle]\nID=9\n");
  std::string on_line;
  PlayTheLine(prompt_, *device_, on_line);
  prompt_.on_ask = [&](const ProfileJoint& j) {
    if (j.name == "knee" && prompt_.failures.empty()) {
      // Armed only before knee's first attempt and for a single block write, so that write is lost
      // and the retry succeeds. By then hip is finished and cannot use up the fault.
      device_->InjectFault(Fault(FaultKind::kNoStore, 1).OnlyFor(FrameKind::kBlockWrite));
    }
    // Refusing ankle makes AskConnect return false, which the station takes as quit; that is why
    // ankle is not reached rather than skipped.
    return j.name != "ankle";
  };
  // One answer for the one expected failure. A second failure would find the queue empty and quit,
  // leaving knee unfinished.
  prompt_.choices = {FailureChoice::kRetry};
  const LineReport report = Run();
  ASSERT_EQ(prompt_.failures.size(), 1u);
  EXPECT_NE(prompt_.failures[0].find("Verify failed"), std::string::npos) << prompt_.failures[0];
  EXPECT_EQ(report.joints[0].status, JointStatus::kDone);
  EXPECT_EQ(report.joints[1].status, JointStatus::kDone);
  EXPECT_EQ(report.joints[2].status, JointStatus::kNotReached);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.stop_reason, "quit");
  const Progress progress = ReadProgress(ProgressPath(profile_.path)).progress;
  EXPECT_TRUE(JointDone(progress, profile_.joints[0]));
  EXPECT_TRUE(JointDone(progress, profile_.joints[1]));
  EXPECT_FALSE(JointDone(progress, profile_.joints[2]));
}

TEST_F(StationTest, CtrlCWhileWaitingForAServoKeepsTheProgressAndTheNextRunGoesOn) {
  options_.wait.reset();
  LoadArm("[Joint.hip]\nID=3\n[Joint.knee]\nID=7\nFile=fast.VXP\nPartial=yes\n");
  std::string on_line;
  PlayTheLine(prompt_, *device_, on_line);
  // Copied before the callback is replaced, so the wrapper can pass other joints on to it and the
  // second run can put it back.
  const auto attach = prompt_.on_connect;
  prompt_.on_connect = [&](const ProfileJoint& j) {
    if (j.name == "knee") {
      // No servo is attached for knee, so the wait can end only through Stopped(), reported as
      // "interrupted" rather than "quit".
      prompt_.stop = true;  // Ctrl-C instead of a servo
    } else {
      attach(j);
    }
  };
  LineReport report = Run();
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.stop_reason, "interrupted");
  EXPECT_EQ(report.joints[0].status, JointStatus::kDone);
  EXPECT_EQ(report.joints[1].status, JointStatus::kNotReached);

  prompt_.stop = false;
  prompt_.on_connect = attach;
  // Forgets the first run's messages, so the last check proves that the second run did not mention
  // hip again.
  prompt_.said.clear();
  report = Run();
  EXPECT_TRUE(report.RunOk());
  EXPECT_TRUE(report.AllDone());
  // Known from the progress file: hip counts as finished in an earlier run, and only knee needs a
  // servo now.
  EXPECT_EQ(report.joints[0].status, JointStatus::kEarlier);
  EXPECT_EQ(report.joints[1].status, JointStatus::kDone);
  EXPECT_EQ(device_->Id(), 7);
  EXPECT_FALSE(Said("joint hip (ID 3)"));
}

TEST(BigNumber, FiveLinesOfDigitsSideBySide) {
  // Rows end right after their last mark, without trailing blanks, and the fifth row ends in a
  // newline too.
  EXPECT_EQ(BigNumber(7),
            "#####\n"
            "    #\n"
            "   #\n"
            "  #\n"
            "  #\n");
  // Inside a number the blanks do count: the 3 is padded on its shorter rows, so the stem of the 1
  // stays in the tenth column on each of the five rows.
  EXPECT_EQ(BigNumber(31),
            "####     #\n"
            "    #   ##\n"
            " ###     #\n"
            "    #    #\n"
            "####    ###\n");
  // Every digit looks different from every other.
  for (int a = 0; a < 10; ++a) {
    // Starting at a + 1 compares each pair once and no digit with itself, 45 pairs in all.
    for (int b = a + 1; b < 10; ++b) {
      EXPECT_NE(BigNumber(a), BigNumber(b)) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace tunedeck
