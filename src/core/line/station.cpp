/*
 * Sets up the servos of a profile one after another on a shared bus, with a person connecting and
 * disconnecting them. For each planned joint, Line::Run waits for a servo to answer, has SetUp
 * write its ID and parameter block, records the outcome and waits until the line is empty again.
 * The steps return their failures as text, and Run alone decides on retry, skip or stop. The
 * progress file is rewritten at each change, so the next run can go on from there. Diagnoses are
 * drawn from the bus's last exchange and must be made before another one starts.
 */
#include "core/line/station.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/device/block_io.h"
#include "core/device/lone_servo.h"
#include "core/device/parameter_changes.h"
#include "core/device/sequences.h"
#include "core/doctor/diagnosis.h"
#include "core/history/snapshot_hook.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// %g drops needless zeros: 1500 ms gives "1.5 s", 30000 ms gives "30 s".
std::string Seconds(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

std::string JointLabel(const ProfileJoint& joint) {
  return "joint " + joint.name + " (ID " + std::to_string(joint.id) + ")";
}

// The block as the joint wants it: its parameters and offset over what the servo holds.
ParameterBlock Wanted(const ProfileJoint& joint, ParameterBlock block) {
  // Works on its own copy of the block, so callers can compare the result with what they read: if
  // the two are equal, the servo already holds everything the joint asks for.
  if (!joint.parameters.empty()) {
    ChangeParameters(joint.parameters)(block);
  }
  if (joint.offset) {
    SetBlockOffset(block, *joint.offset);
  }
  return block;
}

// For a joint without settings, Wanted changes nothing and every block would look like its own.
// SetUpAsOther uses this to leave such joints out.
bool HasSettings(const ProfileJoint& joint) {
  return !joint.parameters.empty() || joint.offset.has_value();
}

// Why the last exchange failed, in the doctor's words where the line did something wrong.
std::string LineWhy(DeviceBus& bus, const std::string& what) {
  const std::optional<Finding> f =
      ExchangeFinding(what, bus.LastFrame(), bus.LastReplyLength(), bus.Last());
  if (!f) {
    return what + " failed.";
  }
  return what + " failed: " + f->cause + " " + f->fix;
}

// Also a signal: the wait functions return this text as the reason, and Run recognises a dead port
// by comparing with it.
constexpr const char* kPortFailed = "the port failed (adapter unplugged?)";

// The forms that overlapping answers take on the line: too short, too long or garbled. Noise can
// look the same, so the message to the person names both.
bool TwoDevices(FindingCode code) {
  return code == FindingCode::kShortAnswer || code == FindingCode::kLongAnswer ||
         code == FindingCode::kGarbledAnswer;
}

// kind starts as kStopped, so an empty Arrival means that the person interrupted the wait.
struct Arrival {
  enum Kind { kCame, kTimedOut, kStopped, kPortFailed } kind = kStopped;
  std::int32_t id = 0;
  StationClockPoint answered{};
  std::string why;   // kTimedOut: what the line did meanwhile
  std::string note;  // kCame: worth keeping in the report
};

struct SetUpResult {
  bool ok = false;
  bool recognised = false;
  std::string why;  // failure
  std::string snapshot;
};

// The state of one run. It keeps references to the profile, bus, prompt, clock and options, which
// must all outlive it.
class Line {
 public:
  Line(const Profile& profile, DeviceBus& bus, StationPrompt& prompt, StationClock& clock,
       const StationOptions& options)
      : profile_(profile), bus_(bus), prompt_(prompt), clock_(clock), options_(options) {}

  LineReport Run();

 private:
  Arrival WaitForServo(std::size_t joint_index);
  // Another joint of the plan, not done yet, whose ID `found_id` is; none when there is none.
  const ProfileJoint* PendingHolder(std::size_t joint_index, std::int32_t found_id) const;
  // True once the line is empty; false on time-out or stop (`why` says which).
  bool WaitUntilGone(const ProfileJoint& joint, std::string& why);
  SetUpResult SetUp(const ProfileJoint& joint, std::int32_t found_id);
  // The servo answering `found_id` is already set up as another done joint.
  const ProfileJoint* SetUpAsOther(std::size_t joint_index, std::int32_t found_id);
  void Record(const JointReport& r, bool done);
  // Without a limit in the options there is no deadline. Each wait calls this once at its start,
  // so each gets the full time.
  std::optional<StationClockPoint> Deadline() {
    if (!options_.wait) {
      return std::nullopt;
    }
    return clock_.Now() + *options_.wait;
  }
  // The wait loop meets the same condition on every poll; this keeps it from repeating the
  // message. Run clears last_said_ where the same words have to appear again.
  void SayOnce(const std::string& text) {
    if (text != last_said_) {
      last_said_ = text;
      prompt_.Say(text);
    }
  }

  const Profile& profile_;
  DeviceBus& bus_;
  StationPrompt& prompt_;
  StationClock& clock_;
  const StationOptions& options_;
  Progress progress_;
  LineReport report_;
  std::string last_said_;
  std::string saved_snapshot_;
  std::string snapshot_error_;
};

// Polls with ID reads until a servo comes that may be used for this joint, the time runs out, the
// person stops or the port fails. Servos that belong elsewhere are announced and waited out, not
// returned.
Arrival Line::WaitForServo(std::size_t joint_index) {
  const ProfileJoint& joint = profile_.joints[joint_index];
  const auto deadline = Deadline();
  // The last condition met, kept for the time-out message even when the line has fallen silent
  // since.
  std::string seen;
  std::optional<std::int32_t> declined_id;  // a servo the person would not have renamed
  const StationClockPoint waiting_since = clock_.Now();
  for (;;) {
    if (prompt_.Stopped()) {
      return {};
    }
    const StationClockPoint started = clock_.Now();
    prompt_.Waiting(std::chrono::duration_cast<std::chrono::seconds>(started - waiting_since));
    const Frame frame = IdReadFrame();
    const Transfer t = bus_.Exchange(frame, kIdReadReplyLength);
    // Taken before the settle time and before any question to the person; the joint's duration is
    // counted from here.
    const StationClockPoint answered = clock_.Now();
    // A failed port answers nothing ever again: waiting on would only hide it.
    if (t.result == TransferResult::kPortError) {
      Arrival a;
      a.kind = Arrival::kPortFailed;
      a.why = kPortFailed;
      return a;
    }
    // After a whole reply the line is heard for the settle time as well: a second device answering
    // a little later would otherwise pass unnoticed. The bytes it sends reach ExchangeFinding as
    // extra.
    const Bytes extra =
        t.Ok() ? bus_.Trailing(std::chrono::steady_clock::now() + options_.settle) : Bytes{};
    const std::optional<Finding> f =
        ExchangeFinding("ID read", frame, kIdReadReplyLength, t, extra);
    if (!f) {
      // The dereference relies on ExchangeFinding having found nothing wrong with the reply.
      const std::int32_t id = *ReplyId(t.reply);
      if (const ProfileJoint* other = SetUpAsOther(joint_index, id)) {
        seen = "This servo is already set up as " + JointLabel(*other) +
               ": disconnect it and connect the servo of " + JointLabel(joint) + ".";
        SayOnce(seen);
      } else if (const ProfileJoint* holder = PendingHolder(joint_index, id)) {
        // A servo set up for another joint is told apart above; this one only carries that
        // joint's ID (a servo from another robot, say): say whose, and rename it only when
        // the person means it.
        const std::string whose =
            "this servo holds ID " + std::to_string(id) + ", joint " + holder->name + "'s";
        // An empty declined_id differs from every ID, so the first meeting asks. After a no, the
        // same ID is not asked about on each poll, while a servo with another ID is.
        if (declined_id != id) {
          SayOnce(whose + ".");
          if (options_.yes || prompt_.AskTakeServo(joint, *holder)) {
            return {Arrival::kCame,
                    id,
                    answered,
                    {},
                    whose + "; renamed to ID " + std::to_string(joint.id)};
          }
          declined_id = id;
        }
        seen = whose + ": disconnect it and connect the servo of " + JointLabel(joint) + ".";
        SayOnce(seen);
      } else {
        // Either the joint's own ID or one that no pending joint claims: taken without a question.
        return {Arrival::kCame, id, answered, {}, {}};
      }
    } else if (TwoDevices(f->code)) {
      seen = "Two devices answer at once (or noise on the line): connect the servo of " +
             JointLabel(joint) + " alone.";
      SayOnce(seen);
    } else if (f->code != FindingCode::kNoAnswer) {
      // Silence is the normal state while nothing is connected, so it alone gets no message.
      seen = f->cause + " " + f->fix;
      SayOnce(seen);
    }
    // Checked after the exchange, so even a wait of zero makes one ID read.
    if (deadline && clock_.Now() >= *deadline) {
      Arrival a;
      a.kind = Arrival::kTimedOut;
      a.why = "no servo was found within " + Seconds(*options_.wait) +
              (seen.empty() ? std::string(": nothing answered the ID read.") : ": " + seen);
      return a;
    }
    // Counted from the start of the round, so the exchange is part of the period: with a poll of
    // 500 ms and 120 ms spent, 380 ms are left to sleep.
    clock_.SleepUntil(started + options_.poll);
  }
}

// Takes the line as empty once an ID read gets no answer at all. A garbled or partial answer still
// means that something is connected, and the loop goes on.
bool Line::WaitUntilGone(const ProfileJoint& joint, std::string& why) {
  const auto deadline = Deadline();
  for (;;) {
    if (prompt_.Stopped()) {
      // Run compares with this exact word to tell an interruption from a time-out.
      why = "stopped";
      return false;
    }
    const StationClockPoint started = clock_.Now();
    const Frame frame = IdReadFrame();
    const Transfer t = bus_.Exchange(frame, kIdReadReplyLength);
    if (t.result == TransferResult::kPortError) {
      why = kPortFailed;
      return false;
    }
    const std::optional<Finding> f = ExchangeFinding("ID read", frame, kIdReadReplyLength, t);
    if (f && f->code == FindingCode::kNoAnswer) {
      return true;
    }
    if (deadline && clock_.Now() >= *deadline) {
      why = "the servo of " + JointLabel(joint) + " was not disconnected within " +
            Seconds(*options_.wait);
      return false;
    }
    clock_.SleepUntil(started + options_.poll);
  }
}

// Searches the whole profile, not just the joints planned for this run. With shoulder on ID 1 and
// elbow on ID 2, a servo answering 2 while shoulder is awaited yields elbow, until elbow is done.
const ProfileJoint* Line::PendingHolder(std::size_t joint_index, std::int32_t found_id) const {
  const ProfileJoint& joint = profile_.joints[joint_index];
  if (found_id == joint.id) {
    return nullptr;
  }
  for (std::size_t i = 0; i < profile_.joints.size(); ++i) {
    const ProfileJoint& other = profile_.joints[i];
    if (i != joint_index && other.id == found_id && !JointDone(progress_, other)) {
      return &other;
    }
  }
  return nullptr;
}

// The tests on ID, settings and progress come first, so the block is read from the bus only when a
// finished joint has this ID.
const ProfileJoint* Line::SetUpAsOther(std::size_t joint_index, std::int32_t found_id) {
  for (std::size_t i = 0; i < profile_.joints.size(); ++i) {
    const ProfileJoint& other = profile_.joints[i];
    if (i == joint_index || other.id != found_id || !HasSettings(other) ||
        !JointDone(progress_, other)) {
      continue;
    }
    // A fresh servo may carry the same ID; only one that holds the joint's settings is its.
    const std::optional<ParameterBlock> block = ReadBlock(bus_, IndexForId(found_id));
    // A failed read counts as no match, and the servo is then judged by its ID alone.
    if (block && Wanted(other, *block) == *block) {
      return &other;
    }
  }
  return nullptr;
}

// Brings the servo to the joint's ID first and then to its block, since the block exchanges
// address the servo by the new ID. Every failure returns at once with the reason in why; what was
// written before it stays on the servo.
SetUpResult Line::SetUp(const ProfileJoint& joint, std::int32_t found_id) {
  SetUpResult out;
  const std::int32_t index = IndexForId(joint.id);
  if (found_id == joint.id) {
    const std::optional<ParameterBlock> block = ReadBlock(bus_, index);
    if (!block) {
      out.why = LineWhy(bus_, "The block read");
      return out;
    }
    // ID and settings are already right, so nothing is written and no snapshot is made. A joint
    // without settings is recognised by its ID alone.
    if (Wanted(joint, *block) == *block) {
      out.ok = out.recognised = true;
      return out;
    }
  } else {
    // The ID write reaches every servo on the line, and answers given at the same moment look
    // like one: the whole bus is asked first, and again after the write to confirm it.
    const LoneServo lone = FindLoneServo(bus_);
    if (!lone.Ok()) {
      out.why = "Nothing was written: " + lone.Problem() + ".";
      return out;
    }
    // Starts from the ID just found on the bus, not from found_id, as the servo may have been
    // exchanged since it arrived.
    const ConfirmedIdWrite w = WriteIdConfirmed(bus_, lone.id, joint.id);
    if (!w.Ok()) {
      out.why = std::string("The ID write ") +
                (w.AnswerLost() ? "got no answer" : "was not confirmed by the bus") + ": " +
                w.Holds(lone.id, joint.id) + ".";
      return out;
    }
    // The read-backs under the new ID, as the window's WRITE does but for the free frame: the
    // joint stays as stiff as it came. The block read of the write below completes them.
    if (!ReadAllBack(bus_, index, PositionReadBack::kSkip)) {
      out.why = LineWhy(bus_, "The read-back under the new ID " + std::to_string(joint.id));
      return out;
    }
  }
  // The snapshot callbacks below fill these. Left over from an earlier joint or try, they would
  // put the wrong path or error in the report.
  saved_snapshot_.clear();
  snapshot_error_.clear();
  // Set inside the write hook; it tells the two causes of kRefused apart afterwards.
  std::optional<Finding> bad_read;
  const BlockWriteHook snapshot =
      options_.snapshots ? MakeSnapshotHook({options_.snapshot_folder, true,
                                             [this](const std::string& p) { saved_snapshot_ = p; },
                                             [this](const std::string& e) { snapshot_error_ = e; }})
                         : BlockWriteHook{};
  const RmwOutcome rmw = ReadModifyWrite(
      bus_, index, [&joint](ParameterBlock& block) { block = Wanted(joint, block); },
      [&](const PendingBlockWrite& write) {
        // A whole answer that no device would send (bytes that are no 4-bit digits, a wrong
        // header) is noise or two devices: never write it back over the servo.
        bad_read = ExchangeFinding("The block read", bus_.LastFrame(), bus_.LastReplyLength(),
                                   bus_.Last());
        // The order matters: a block that failed the check is neither saved as a snapshot nor
        // written. Without a snapshot hook, a sound read is enough to go on.
        return !bad_read && (!snapshot || snapshot(write));
      },
      "line", true);
  // Copied before the outcome is judged, so a write that fails later still reports the snapshot
  // taken before it.
  out.snapshot = saved_snapshot_;
  switch (rmw.result) {
    case RmwResult::kOk:
      break;
    case RmwResult::kReadFailed:
      out.why = rmw.unstable ? std::string("The block read failed: ") + kUnstableBlockRead + "."
                             : LineWhy(bus_, "The block read");
      return out;
    case RmwResult::kRefused:
      if (bad_read) {
        out.why = "The block read failed: " + bad_read->cause + " " + bad_read->fix;
        return out;
      }
      out.why = "Nothing was written: the snapshot of the servo's block could not be saved (" +
                snapshot_error_ + ").";
      return out;
    // Not yet a failure: the servo may have taken the block while its answer got lost, which
    // EndBlockWrite settles by reading back.
    case RmwResult::kWriteFailed:
      break;
  }
  // The ending every block write has: verified, or a lost answer resolved by the read-back.
  const BlockWriteEnding end = EndBlockWrite(bus_, index, rmw);
  switch (end.end) {
    // These four endings count as success and fall through to ok; each of the others returns with
    // its reason.
    case WriteEnd::kVerified:
    case WriteEnd::kWritten:
    case WriteEnd::kWrittenLost:
    case WriteEnd::kNotSent:
      break;
    case WriteEnd::kNotWritten:
      out.why =
          "The block write got no answer, and the servo still holds its former block: not "
          "written.";
      return out;
    case WriteEnd::kUnknown:
      out.why =
          "The block write got no answer, and the block read back is neither the one "
          "written nor the one before: unknown; compare it with the snapshot.";
      return out;
    case WriteEnd::kVerifyNoRead:
      out.why = std::string("The block read for the verify failed: ") + kUnstableBlockRead + ".";
      return out;
    case WriteEnd::kVerifyFailed:
      out.why = "Verify failed: the servo does not hold what was written (" +
                DifferencesText(end.differences) + ").";
      return out;
  }
  out.ok = true;
  return out;
}

// Puts the outcome into the progress and saves it at once. A failed save becomes a warning and
// does not stop the line. Skipped joints are recorded with done false, so a later run plans them
// again.
void Line::Record(const JointReport& r, bool done) {
  JointProgress p;
  p.joint = r.joint;
  p.id = r.id;
  p.done = done;
  p.time = std::chrono::system_clock::now();
  p.verify = r.verify;
  p.millis = r.millis;
  p.snapshot = r.snapshot;
  RecordJoint(progress_, std::move(p));
  if (std::string error = WriteProgress(report_.progress_path, progress_); !error.empty()) {
    report_.warnings.push_back(std::move(error));
  }
}

LineReport Line::Run() {
  report_.profile = profile_.path;
  report_.progress_path = ProgressPath(profile_.path);
  ProgressRead read = ReadProgress(report_.progress_path);
  progress_ = std::move(read.progress);
  // Makes one report entry for each profile joint, in the same order, so the plan's indexes fit
  // both the profile and the report.
  for (const ProfileJoint& joint : profile_.joints) {
    JointReport r;
    r.joint = joint.name;
    r.id = joint.id;
    if (const JointProgress* p = FindJoint(progress_, joint.name);
        p && JointDone(progress_, joint)) {
      r.status = JointStatus::kEarlier;
      r.verify = p->verify;
      r.millis = p->millis;
      r.snapshot = p->snapshot;
    }
    report_.joints.push_back(std::move(r));
  }
  // Stops before the bus is touched: going on would end in WriteProgress replacing the file that
  // could not be read.
  if (!read.error.empty()) {
    report_.stopped = true;
    report_.stop_reason = "cannot read " + report_.progress_path + ": " + read.error;
    return report_;
  }
  const LinePlan plan = PlanLine(profile_, progress_, options_.only);
  report_.planned = plan.joints;
  for (std::size_t k = 0; k < plan.joints.size() && !report_.stopped; ++k) {
    const std::size_t index = plan.joints[k];
    const ProfileJoint& joint = profile_.joints[index];
    JointReport& r = report_.joints[index];
    // Drops what an earlier run left here, so a joint redone by name does not show its old result.
    r = JointReport{};
    r.joint = joint.name;
    r.id = joint.id;
    if (prompt_.Stopped()) {
      report_.stopped = true;
      report_.stop_reason = "interrupted";
      break;
    }
    // A joint being redone is not done until it is verified again.
    if (FindJoint(progress_, joint.name) != nullptr) {
      // Saved before the servo is touched, so a crash in the middle leaves the joint undone on
      // disk.
      ForgetJoint(progress_, joint.name);
      if (std::string error = WriteProgress(report_.progress_path, progress_); !error.empty()) {
        report_.warnings.push_back(std::move(error));
      }
    }
    last_said_.clear();
    for (std::int32_t failures = 0;;) {
      if (!options_.yes) {
        if (!prompt_.AskConnect(joint)) {
          report_.stopped = true;
          report_.stop_reason = "quit";
          break;
        }
      } else {
        SayOnce("Connect the servo of " + JointLabel(joint) + " alone.");
      }
      const Arrival arrival = WaitForServo(index);
      // Leaves without a Record: the joint has no entry in the progress file and is planned again
      // next time.
      if (arrival.kind == Arrival::kStopped || arrival.kind == Arrival::kPortFailed) {
        report_.stopped = true;
        report_.stop_reason = arrival.kind == Arrival::kStopped ? "interrupted" : arrival.why;
        break;
      }
      SetUpResult result;
      if (arrival.kind == Arrival::kCame) {
        r.found_id = arrival.id;
        r.answered = arrival.answered;
        r.note = arrival.note;
        result = SetUp(joint, arrival.id);
        r.finished = clock_.Now();
        // Runs from the servo's answer to the end of SetUp. On a retry both ends are set anew, so
        // only the last try counts.
        r.millis = std::chrono::duration_cast<std::chrono::milliseconds>(*r.finished - *r.answered)
                       .count();
        r.snapshot = result.snapshot;
      } else {
        result.why = arrival.why;
      }
      if (result.ok) {
        r.status = result.recognised ? JointStatus::kRecognised : JointStatus::kDone;
        r.verify = "OK";
        Record(r, true);
        prompt_.ShowResult(r);
        break;
      }
      // With `yes`, a servo that came gets one more try: failure 1 retries, failure 2 skips. A
      // time-out skips straight away.
      ++failures;
      // A servo that never came is not waited for twice.
      const FailureChoice choice = !options_.yes ? prompt_.AskFailure(joint, result.why)
                                   : (failures < 2 && arrival.kind == Arrival::kCame)
                                       ? FailureChoice::kRetry
                                       : FailureChoice::kSkip;
      if (choice == FailureChoice::kRetry) {
        prompt_.Say("Retrying " + JointLabel(joint) + ": " + result.why);
        last_said_.clear();
        continue;
      }
      // Quitting after a failure marks the joint as skipped too, so its reason is still recorded
      // and shown.
      r.status = JointStatus::kSkipped;
      r.verify = result.why;
      Record(r, false);
      prompt_.ShowResult(r);
      if (choice == FailureChoice::kQuit) {
        report_.stopped = true;
        report_.stop_reason = "quit";
      }
      break;
    }
    // After the last joint nothing follows that could mistake this servo for its own, so nobody
    // has to unplug it.
    if (report_.stopped || k + 1 == plan.joints.size()) {
      continue;
    }
    // The next joint must not find this servo on the line.
    prompt_.Say("Disconnect the servo of " + JointLabel(joint) + ".");
    for (;;) {
      std::string why;
      if (WaitUntilGone(joint, why)) {
        break;
      }
      if (why == "stopped" || why == kPortFailed) {
        report_.stopped = true;
        report_.stop_reason = why == kPortFailed ? why : "interrupted";
        break;
      }
      // With `yes` nobody can be asked, so a servo left connected ends the run. A person may also
      // skip, and the next joint then starts with the line as it is.
      const FailureChoice choice =
          options_.yes ? FailureChoice::kQuit : prompt_.AskFailure(joint, why + ".");
      if (choice == FailureChoice::kRetry) {
        continue;
      }
      if (choice == FailureChoice::kQuit) {
        report_.stopped = true;
        report_.stop_reason = why;
      }
      break;
    }
  }
  return report_;
}

}  // namespace

// The return after the switch covers a value outside the enumeration.
const char* JointStatusName(JointStatus status) {
  switch (status) {
    case JointStatus::kDone:
      return "done";
    case JointStatus::kRecognised:
      return "recognised";
    case JointStatus::kEarlier:
      return "earlier";
    case JointStatus::kSkipped:
      return "skipped";
    case JointStatus::kNotReached:
      return "not reached";
  }
  return "not reached";
}

// Asks every joint of the profile, those from earlier runs included, while RunOk asks about this
// run's plan. An empty plan that was not stopped is therefore a good run.
bool LineReport::AllDone() const {
  return std::all_of(joints.begin(), joints.end(), [](const JointReport& j) { return j.Ok(); });
}

bool LineReport::RunOk() const {
  return !stopped && std::all_of(planned.begin(), planned.end(), [this](std::size_t i) {
    return i < joints.size() && joints[i].Ok();
  });
}

void SystemStationClock::SleepUntil(StationClockPoint when) {
  std::this_thread::sleep_until(when);
}

// Each call gets a fresh Line, so no state carries over between runs except through the progress
// file.
LineReport RunLine(const Profile& profile, DeviceBus& bus, StationPrompt& prompt,
                   StationClock& clock, const StationOptions& options) {
  return Line(profile, bus, prompt, clock, options).Run();
}

// Draws the number as five text rows, each digit 5 characters wide with 2 blanks between digits.
// For 12 the top row joins "  #  " and " ### ".
std::string BigNumber(std::int32_t number) {
  static constexpr const char* kDigits[10][5] = {
      {" ### ", "#   #", "#   #", "#   #", " ### "}, {"  #  ", " ##  ", "  #  ", "  #  ", " ### "},
      {" ### ", "#   #", "  ## ", " #   ", "#####"}, {"#### ", "    #", " ### ", "    #", "#### "},
      {"#   #", "#   #", "#####", "    #", "    #"}, {"#####", "#    ", "#### ", "    #", "#### "},
      {" ### ", "#    ", "#### ", "#   #", " ### "}, {"#####", "    #", "   # ", "  #  ", "  #  "},
      {" ### ", "#   #", " ### ", "#   #", " ### "}, {" ### ", "#   #", " ####", "    #", " ### "},
  };
  const std::string digits = std::to_string(number < 0 ? -number : number);
  std::string out;
  for (int row = 0; row < 5; ++row) {
    // The minus sign sits in the middle row; the other rows get five blanks, so the digits stay
    // aligned.
    std::string line = number < 0 ? (row == 2 ? "###  " : "     ") : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
      line += (i == 0 ? "" : "  ");
      line += kDigits[digits[i] - '0'][row];
    }
    // Cuts the blanks that pad the last digit, so no row ends in spaces.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace tunedeck
