// _tunedeck: the compiled part of the Python package `tunedeck`. Each method runs the core's
// sequences, the ones tunedeck-cli runs, with the interpreter lock released while the bus works;
// failures leave as a BusError, which the package turns into its exception classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "build_info.h"
#include "core/chain/backup.h"
#include "core/device/block_io.h"
#include "core/device/bus_port.h"
#include "core/device/device_bus.h"
#include "core/device/hold.h"
#include "core/device/id_list.h"
#include "core/device/lone_servo.h"
#include "core/device/parameter_changes.h"
#include "core/device/scan.h"
#include "core/device/sequences.h"
#include "core/device/target_check.h"
#include "core/device/traffic_trace.h"
#include "core/doctor/diagnosis.h"
#include "core/history/snapshot.h"
#include "core/history/snapshot_hook.h"
#include "core/ini/ini_file.h"
#include "core/ini/output_file.h"
#include "core/ini/parameter_file.h"
#include "core/ini/settings_location.h"
#include "core/ini/strict_input.h"
#include "core/motion/motion_file.h"
#include "core/motion/play_start.h"
#include "core/motion/player.h"
#include "core/protocol/parameter_block.h"
#include "core/serial/comm_x.h"

namespace py = pybind11;

namespace tunedeck {
namespace {

// The classes of the package: tunedeck.UsageError, PortError, DeviceError.
enum class ErrorKind { kUsage, kPort, kDevice };

// Holds only C++ strings, no Python objects, so it can be thrown while the interpreter lock is
// released; unwinding takes the lock back before the translator at the end of the module turns it
// into a Python exception. It does not derive from std::exception, so a catch of that type misses
// it.
struct BusError {
  ErrorKind kind;
  std::string code;
  std::string message;
  std::string hint;
};

// Being noreturn, it also ends the switch cases below that call it without a break.
[[noreturn]] void Fail(ErrorKind kind, std::string code, std::string message,
                       std::string hint = {}) {
  throw BusError{kind, std::move(code), std::move(message), std::move(hint)};
}

[[noreturn]] void FailUsage(std::string message) {
  Fail(ErrorKind::kUsage, "usage", std::move(message));
}

// An empty port gives the placeholder: "tunedeck-cli doctor --port PORT finds out why".
std::string DoctorHintFor(const std::string& port) {
  return "tunedeck-cli doctor --port " + (port.empty() ? std::string("PORT") : port) +
         " finds out why";
}

// The ports the open Buses of this process hold: the doctor's search for a port's holders leaves
// out its own process, so a second Bus on the same port is told by name here.
std::mutex g_held_mutex;
// Resolved paths, not the names callers gave, guarded by g_held_mutex. Open adds a path once its
// port is open and Close removes it once the port is shut.
std::set<std::string> g_held;

// While a play runs on the main thread, Ctrl-C only sets a flag: the player stops where it is,
// the joints hold, and then KeyboardInterrupt is raised. The interpreter's handler comes back
// when the play ends. Elsewhere Ctrl-C is not the thread's to see: nothing changes.
volatile sig_atomic_t g_interrupted = 0;

// Runs as a signal handler, possibly in the middle of anything, so it may only set the flag: no
// Python call, no lock, no allocation.
void OnInterrupt(int) {
  g_interrupted = 1;
}

// Lives for the length of one Play. Construct it with the interpreter lock held, because it asks
// Python which thread this is; after that the flag can be polled without the lock.
class PlayInterrupt {
 public:
  PlayInterrupt() {
    const py::module_ threading = py::module_::import("threading");
    active_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    // Clears what an earlier play left, or an old Ctrl-C would stop this one at once.
    g_interrupted = 0;
    if (active_) {
      struct sigaction action {};
      // The flags stay zero, so SA_RESTART is off and a blocking system call that Ctrl-C
      // interrupts may return early with EINTR instead of resuming.
      action.sa_handler = OnInterrupt;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, &old_);
    }
  }
  ~PlayInterrupt() {
    if (active_) {
      sigaction(SIGINT, &old_, nullptr);
    }
  }
  PlayInterrupt(const PlayInterrupt&) = delete;
  PlayInterrupt& operator=(const PlayInterrupt&) = delete;
  static bool Interrupted() { return g_interrupted != 0; }
  [[noreturn]] static void Raise() {
    // Needs the interpreter lock: error_already_set picks up the Python error set on the line
    // before and carries it through the C++ frames.
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }

 private:
  bool active_ = false;
  struct sigaction old_ {};
};

using Changes = std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>;

// The parameters (and the offset) a write changes, as (name, before, after).
Changes ChangesOf(const ParameterBlock& before, const ParameterBlock& after) {
  // Lists parameters only. Two blocks may differ in bytes that no parameter shows and still give
  // an empty list, a case FinishWrite words on its own.
  Changes out;
  for (const ParameterChange& p : DescribeChanges(before, after).parameters) {
    out.emplace_back(p.name, p.before, p.after);
  }
  return out;
}

// One open port. A method checks its arguments, claims the Bus with Use, runs the core sequence
// with the interpreter lock released, and takes the lock back before it builds Python objects or
// raises warnings. Code inside a gil_scoped_release block must therefore touch C++ data only. The
// write hook captures `this`, so a Bus must not be copied or moved.
class Bus {
 public:
  Bus(const std::string& port, std::int32_t timeout_ms, const std::string& trace, bool snapshot,
      const std::string& snapshot_folder)
      : given_(port), timeout_ms_(timeout_ms) {
    if (port.empty()) {
      FailUsage("no port given: give a device path, a /dev/serial/by-id name or COMn");
    }
    if (timeout_ms < 1 || timeout_ms > 60'000) {
      FailUsage("timeout_ms " + std::to_string(timeout_ms) + " is outside 1..60000");
    }
    // Stays empty when snapshots are off; the hook below tests for that before calling it.
    BlockWriteHook keep;
    if (snapshot) {
      SnapshotHookOptions options;
      options.folder = snapshot_folder;
      options.refuse_on_failure = true;
      // Called from within a write sequence, while the interpreter lock is released; the Use held
      // by the writing method keeps other callers off snapshots_.
      options.on_saved = [this](const std::string& path) { snapshots_.push_back(path); };
      options.on_failure = [](const std::string& error) {
        // Before the write goes out: the device keeps its block.
        Fail(ErrorKind::kDevice, "snapshot-failed",
             "nothing written: the block this write replaces cannot be kept (" + error +
                 "). Make the snapshot folder writable, or open the Bus with snapshot=False");
      };
      keep = MakeSnapshotHook(options);
    }
    // Every block write of this Bus passes here: the block may carry other limits, read again
    // before the next target to that servo.
    hook_ = [this, keep](const PendingBlockWrite& write) {
      // Snapshot first: if it refuses, nothing is written and the limits already read stay valid.
      if (keep && !keep(write)) {
        return false;
      }
      // Turns the write's index back into an ID by taking off the index of ID 0, which holds as
      // long as indexes rise by one per ID. If ID 0 had index 1, index 6 would be ID 5.
      limits_.Forget(write.selected_index - IndexForId(0));
      return true;
    };
    Open(trace);
  }
  ~Bus() { Close(); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  void Close() {
    // The DeviceBus works on the port and the trace, so it goes first and the trace last. A second
    // call, such as the destructor's after an explicit close, finds the pointers null and does
    // nothing. path_ is kept, so the path can still be asked for.
    bus_.reset();
    if (comm_) {
      comm_->Close();
      comm_.reset();
      const std::lock_guard<std::mutex> lock(g_held_mutex);
      // Removed only after the port is closed; the other way round, a second Bus could pass the
      // check in Open while this one still has the port.
      g_held.erase(path_);
    }
    trace_.reset();
  }
  bool IsOpen() const { return bus_ != nullptr; }
  bool Busy() const { return busy_; }
  const std::string& Path() const { return path_; }
  const std::vector<std::string>& Snapshots() const { return snapshots_; }

  std::vector<std::int32_t> Scan(const std::vector<std::int32_t>& ids) {
    for (const std::int32_t id : ids) {
      CheckId(id);
    }
    // Claims the Bus until the method returns or throws. It comes after the argument checks, so a
    // bad ID is reported without touching the busy flag.
    const Use use(*this);
    ScanOptions options;
    options.ids = ids;
    ScanResult result;
    {
      py::gil_scoped_release release;
      result = ScanBus(Device(), options);
    }
    // A problem on the line fails the whole scan, even if some servos were found before it.
    if (result.line_problem) {
      Fail(ErrorKind::kDevice, FindingCodeName(*result.line_problem), result.StopText(),
           DoctorHintFor(given_));
    }
    std::vector<std::int32_t> found;
    for (const ScanFinding& f : result.found) {
      found.push_back(f.id);
    }
    // Callers get ascending IDs whatever order the scan found them in.
    std::sort(found.begin(), found.end());
    return found;
  }

  py::bytes ReadBlockBytes(std::int32_t id) {
    const ParameterBlock block = SoundBlock(id).read.block;
    // The length is passed along because a block may contain zero bytes, which would end a C
    // string early.
    return py::bytes(reinterpret_cast<const char*>(block.data()), block.size());
  }

  // The fourteen parameters as the window shows them after READ, and OFFSET: what
  // `tunedeck-cli read` prints.
  // In the file's order, for a dict that lists them so.
  std::vector<std::pair<std::string, std::int32_t>> Read(std::int32_t id) {
    const ShownBlock shown = SoundBlock(id);
    std::vector<std::pair<std::string, std::int32_t>> out;
    for (const ParameterKeyInfo& info : kParameterKeys) {
      out.emplace_back(std::string(info.name), ParameterEntryValue(shown.values, info.key));
    }
    // The offset is not one of kParameterKeys, so it is added by hand, after them.
    out.emplace_back("OFFSET", shown.offset);
    return out;
  }

  // Every name and value is checked before the first frame, so one bad entry means none of them is
  // set. Program then applies them all in one read-modify-write.
  Changes Set(std::int32_t id, const std::vector<std::pair<std::string, py::object>>& params,
              bool dry_run) {
    CheckId(id);
    if (params.empty()) {
      FailUsage("set names no parameter; nothing sent");
    }
    std::vector<ParameterEntry> changes;
    for (const auto& [name, given] : params) {
      const ParameterKeyInfo* info = FindParameterKey(name);
      // Also demands the exact spelling, in case the lookup matches more loosely.
      if (info == nullptr || std::string(info->name) != name) {
        std::string names;
        for (const ParameterKeyInfo& k : kParameterKeys) {
          names += (names.empty() ? "" : " ") + std::string(k.name);
        }
        FailUsage("no parameter " + name + " (keys: " + names + "); nothing sent");
      }
      // A whole number only: a float or a bool would be a guess at what was meant.
      if (!py::isinstance<py::int_>(given) || py::isinstance<py::bool_>(given)) {
        FailUsage(name + "=" + py::repr(given).cast<std::string>() +
                  " is not a whole number; nothing sent");
      }
      // Python integers have no upper size. As text, a huge number reaches CheckKeyValue whole and
      // gets its message there, where a cast to 32 bits would fail with an error of another kind.
      const std::string text = py::str(given).cast<std::string>();
      std::int32_t value = 0;
      if (const auto bad = CheckKeyValue(*info, text, value)) {
        FailUsage(*bad + "; nothing sent");
      }
      changes.push_back({info->key, value});
    }
    // Only C++ values go on from here; the py::objects stay behind, so Program can release the
    // interpreter lock.
    return Program(id, ChangeParameters(changes), dry_run, "set");
  }

  // `partial`: the keys the file has are set, the device keeps its values for the rest (one
  // read-modify-write), as the CLI's --partial.
  Changes ProgramFile(std::int32_t id, const std::string& file, bool dry_run, bool partial) {
    CheckId(id);
    // With an error_code the test does not throw: a missing path, a folder and a path that cannot
    // be examined all end in the same usage error.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      FailUsage("no such parameter file: " + file);
    }
    ParameterFileWrite read;
    try {
      read = ReadParameterFileForWrite(file, partial);
    } catch (const IniFileError& e) {
      FailUsage(std::string("cannot read the parameter file: ") + e.what());
    }
    // Problems are gathered into one message, a line each, so the user can mend the file in one
    // pass.
    if (!read.problems.empty()) {
      std::string all;
      for (const FileProblem& problem : read.problems) {
        all += "\n  " + problem.Text();
      }
      const std::size_t count = read.problems.size();
      FailUsage("nothing sent: " + std::to_string(count) +
                (count == 1 ? " problem in " : " problems in ") + file + ":" + all);
    }
    return Program(id, ChangeParameters(read.entries), dry_run, "program");
  }

  // A value (100..210), or steps from the stored offset by the window's step rule.
  std::tuple<std::int32_t, std::int32_t> Offset(std::int32_t id, std::optional<std::int32_t> value,
                                                std::optional<std::int64_t> steps, bool dry_run) {
    CheckId(id);
    // Equal means both were given or neither was; exactly one must be. With a value given, steps
    // falls back to 0 below.
    if (value.has_value() == steps.has_value()) {
      FailUsage("offset takes a value or step=, one of them");
    }
    OffsetRequest request;
    request.value = value;
    request.steps = steps.value_or(0);
    if (const auto bad = OffsetRequestProblem(request)) {
      FailUsage(*bad + "; nothing sent");
    }
    const Use use(*this);
    snapshots_.clear();
    // A dry run takes the same path as a real one up to the write, which this hook refuses; before
    // and after are then computed from the block really read. As hook_ is not called, no snapshot
    // is made and the known limits are kept.
    const BlockWriteHook refuse = [](const PendingBlockWrite&) { return false; };
    OffsetChange change;
    {
      py::gil_scoped_release release;
      change = ChangeOffset(Device(), IndexForId(id), request, dry_run ? refuse : hook_);
    }
    // Tested before the dry run's return, so a step that cannot be taken is an error in a dry run
    // too.
    if (change.rmw.result == RmwResult::kRefused && change.leaves) {
      FailUsage(*change.leaves + "; nothing written");
    }
    // These refusals are expected ones. Any other refusal goes on to FinishWrite, which raises it
    // as write-refused.
    if (change.rmw.result == RmwResult::kRefused && (dry_run || change.unchanged)) {
      return {change.before, change.after};
    }
    FinishWrite(id, change.rmw, "offset", kOffsetWritePause);
    return {change.before, change.after};
  }

  // The position of each joint, read soundly with the free frame: they go limp.
  std::map<std::int32_t, std::int32_t> Positions(const std::vector<std::int32_t>& ids) {
    CheckJoints(ids);
    const Use use(*this);
    std::map<std::int32_t, std::int32_t> out;
    for (const std::int32_t id : ids) {
      SoundPosition read;
      {
        py::gil_scoped_release release;
        read = ReadSoundPosition(Device(), id);
      }
      // One failing joint ends the call, and the positions read before it are lost with the
      // exception. The lock is taken back after each joint, since raising the error and storing
      // the result happen outside the released block.
      if (read.result == PositionReadResult::kNoAnswer) {
        DeviceFailed("the position read of ID " + std::to_string(id));
      }
      if (!read.Ok()) {
        Fail(ErrorKind::kDevice, kCodeUnsoundPosition, UnsoundPositionText(id),
             DoctorHintFor(given_));
      }
      out[id] = MoveBarPosition(read.position);
    }
    return out;
  }

  // Limp joints hold where they are: free frames read each position soundly and a position
  // frame to it follows at once. Returns each joint's target; a joint that did not answer, or
  // was not read soundly, raises (it got no position frame). A joint that stands outside its
  // limits holds there, with a warning.
  std::map<std::int32_t, std::int32_t> Hold(const std::vector<std::int32_t>& ids) {
    CheckJoints(ids);
    const Use use(*this);
    std::vector<HeldJoint> joints;
    std::vector<std::int32_t> held;
    JointLimits limits;
    std::string code;
    {
      py::gil_scoped_release release;
      joints = HoldJoints(Device(), ids);
      // Taken before the limits are read: BusCode looks at the last exchange, and Learn below
      // makes new ones that would hide how the hold ended.
      code = AnyUnsound(joints) ? kCodeUnsoundPosition : BusCode();
      for (const HeldJoint& j : joints) {
        if (j.held) {
          held.push_back(j.id);
        }
      }
      // Only once the joints stiffened.
      limits = limits_.Learn(Device(), held);
    }
    std::vector<std::string> warnings = HeldOutsideLimits(joints, limits_);
    if (!limits.Ok()) {
      warnings.push_back("the limits were not checked: " + LimitsProblemText(limits));
    }
    // Given before the failure check, so warnings about the joints that do hold are not lost when
    // another one fails. If the filters turn warnings into errors, that exception comes first.
    Warn(warnings);
    // A joint that is not held is missing from `held`, so differing sizes mean at least one
    // failed; those that hold are left holding.
    if (held.size() != joints.size()) {
      Fail(ErrorKind::kDevice, code, NotHeldText(joints) + ": not held", DoctorHintFor(given_));
    }
    std::map<std::int32_t, std::int32_t> out;
    for (const HeldJoint& j : joints) {
      out[j.id] = j.target;
    }
    return out;
  }

  // Within the servo's limits (read once for this Bus), unless `beyond_limits`.
  std::int32_t Move(std::int32_t id, std::int32_t position, bool beyond_limits) {
    CheckId(id);
    if (const auto bad = PositionProblem(position)) {
      FailUsage(*bad + "; nothing sent");
    }
    // From here the limits come from limits_. A block write through hook_ drops a servo's entry,
    // so the next move reads them afresh instead of trusting old ones.
    const Use use(*this);
    MoveOutcome moved;
    {
      py::gil_scoped_release release;
      moved = MoveWithinLimits(Device(), limits_, id, position, beyond_limits);
    }
    switch (moved.result) {
      case MoveResult::kOutside:
        Fail(ErrorKind::kUsage, kCodeOutsideLimits, moved.problem,
             "move within them, or change the servo's limits (Bus.set); beyond_limits=True "
             "sends it anyway");
      case MoveResult::kLimitsUnread:
        // Not unstable means the read itself failed, so the last exchange tells why. An unstable
        // read has its own wording, in moved.problem.
        if (!moved.read.unstable) {
          DeviceFailed("the read of ID " + std::to_string(id) + "'s limits");
        }
        Fail(ErrorKind::kDevice, "device-error",
             "the limits of ID " + std::to_string(id) + " could not be read: " + moved.problem +
                 "; nothing sent",
             DoctorHintFor(given_));
      case MoveResult::kNoAnswer:
        DeviceFailed("the move of ID " + std::to_string(id));
      case MoveResult::kSent:
        break;
    }
    return moved.sent;
  }

  std::vector<std::int32_t> Backup(const std::string& file, const std::vector<std::int32_t>& ids) {
    for (const std::int32_t id : ids) {
      CheckId(id);
    }
    // Before the bus is read, not after.
    if (const auto bad = OutputFileProblem(file)) {
      FailUsage("nothing read: " + *bad);
    }
    const Use use(*this);
    BackupTake take;
    {
      py::gil_scoped_release release;
      take = TakeBackup(Device(), ids);
    }
    if (take.scan.line_problem) {
      Fail(ErrorKind::kDevice, FindingCodeName(*take.scan.line_problem), take.scan.StopText(),
           DoctorHintFor(given_));
    }
    // This and the two checks around it come before the file is written, so a failed read leaves
    // an existing backup file as it was.
    if (take.backup.servos.empty()) {
      Fail(ErrorKind::kDevice, "no-answer",
           "nothing to back up: no servo answered alone on " + path_ + ". " + EmptyBusAdvice());
    }
    // A servo found but not read whole would be missing from the file without a word.
    if (!take.lost.empty()) {
      Fail(ErrorKind::kDevice, "device-error",
           "not backed up: " + IdWordsText(take.lost) +
               " answered but gave no sound block (two devices on one ID, or noise); nothing "
               "written to " +
               file);
    }
    // The error comes back as text, empty on success.
    const std::string error = WriteBackup(file, take.backup);
    if (!error.empty()) {
      Fail(ErrorKind::kDevice, "file-error", "cannot write " + file + ": " + error);
    }
    std::vector<std::int32_t> saved;
    for (const BackupServo& s : take.backup.servos) {
      saved.push_back(s.id);
    }
    return saved;
  }

  std::vector<std::int32_t> Restore(const std::string& file,
                                    const std::vector<std::int32_t>& only) {
    // The file is read and `only` is checked against it before the Bus is claimed, so a bad file
    // or a wrong ID costs no traffic.
    const BackupRead read = ReadBackup(file);
    if (!read.backup) {
      FailUsage(read.error);
    }
    for (const std::int32_t id : only) {
      if (!read.backup->Find(id)) {
        FailUsage("only=" + std::to_string(id) + ": the backup " + file +
                  " holds no servo of that ID");
      }
    }
    const Use use(*this);
    snapshots_.clear();
    std::vector<ServoRestore> report;
    {
      py::gil_scoped_release release;
      // Goes through hook_, so with snapshots on, each block that is replaced is kept first, and
      // the limits known for that servo are dropped.
      report = RestoreBackup(Device(), *read.backup, only, hook_);
    }
    std::vector<std::int32_t> restored;
    std::string failed;
    std::string code = "device-error";
    for (const ServoRestore& r : report) {
      if (r.Ok()) {
        restored.push_back(r.id);
        continue;
      }
      // One verify failure decides the code wherever it stands in the report, because nothing sets
      // it back: if ID 3 fails to verify and ID 5 fails otherwise, the code is still
      // verify-failed.
      if (r.result == ServoRestoreResult::kVerifyFailed) {
        code = "verify-failed";
      }
      failed += (failed.empty() ? "" : ", ") +
                ("ID " + std::to_string(r.id) + " " + ServoRestoreResultName(r.result));
    }
    // A partly done restore still raises. The message names the servos that were restored, since
    // their blocks have already changed.
    if (!failed.empty()) {
      Fail(ErrorKind::kDevice, code,
           "restore from " + file + " incomplete: " + failed +
               (restored.empty() ? "" : "; restored: " + IdListText(restored)));
    }
    return restored;
  }

  // A motion file's sequence, as tunedeck-cli play: every pose checked against each servo's
  // limits first (nothing moves otherwise), then position frames at the rate, linear between
  // poses, ending with the joints holding the last pose.
  py::dict Play(const std::string& file, std::int32_t loops, std::optional<std::int32_t> rate,
                bool dry_run) {
    if (loops < 0 || loops > 1'000'000) {
      FailUsage("loop=" + std::to_string(loops) + " is outside 0..1000000 (0: until Ctrl-C)");
    }
    if (rate && (*rate < kMotionRateRange.min || *rate > kMotionRateRange.max)) {
      FailUsage("rate=" + std::to_string(*rate) + " is outside " +
                std::to_string(kMotionRateRange.min) + ".." + std::to_string(kMotionRateRange.max));
    }
    const MotionRead read = ReadMotionFile(file);
    if (!read.problems.empty()) {
      std::string all;
      for (const std::string& problem : read.problems) {
        all += "\n  " + problem;
      }
      FailUsage("nothing sent: " + std::to_string(read.problems.size()) +
                (read.problems.size() == 1 ? " problem in " : " problems in ") + file + ":" + all);
    }
    const Motion& motion = *read.motion;
    if (motion.steps.empty()) {
      FailUsage(file + ":" + std::to_string(std::max(1, motion.sequence_line)) +
                ": no steps in [Sequence]: nothing to play");
    }
    // The rate passed in the call wins over the file's. Both are only what was asked for; the rate
    // really played may be another.
    const std::int32_t asked = rate.value_or(motion.rate);
    py::dict out;
    out["file"] = file;
    out["ids"] = motion.ids;
    out["rate_asked"] = asked;
    out["loops"] = loops;
    out["sequence_ms"] = motion.SequenceMs();
    const Use use(*this);
    // From here to the end of the method, Ctrl-C on the main thread only sets the flag, so it must
    // be polled. Declared after `use`, it is destroyed first: the former handler is back before
    // the Bus is free again.
    const PlayInterrupt interrupt;
    // Every joint answers with its limits and every pose lies within them, for a dry run too:
    // nothing moves before.
    JointLimits limits;
    {
      py::gil_scoped_release release;
      limits = limits_.Learn(Device(), motion.ids);
    }
    if (!limits.Ok()) {
      Fail(ErrorKind::kDevice, limits.unstable ? std::string("device-error") : BusCode(),
           LimitsProblemText(limits) + ": nothing moved", DoctorHintFor(given_));
    }
    const std::vector<std::string> outside = PosesOutsideLimits(motion, limits.values, file);
    if (!outside.empty()) {
      std::string all;
      for (const std::string& line : outside) {
        all += "\n  " + line;
      }
      Fail(ErrorKind::kUsage, kCodeOutsideLimits,
           "nothing moved: " + std::to_string(outside.size()) +
               (outside.size() == 1 ? " target lies" : " targets lie") +
               " outside the servos' limits:" + all,
           "change the pose, or the servo's limits (Bus.set)");
    }
    if (dry_run) {
      // A dry run starts no play and so has no measured exchange to go by. The rate shown rests on
      // an assumed one and can differ from the begun.rate of a real play.
      const std::int32_t held = HeldRate(asked, motion.ids.size(), UnmeasuredExchange());
      py::list steps;
      std::int32_t number = 0;
      for (const StepSchedule& s : ScheduleSteps(motion, held)) {
        py::dict step;
        step["step"] = ++number;
        step["pose"] = s.pose;
        step["ms"] = s.ms;
        step["frames"] = s.rounds;
        steps.append(step);
      }
      out["dry_run"] = true;
      out["rate"] = held;
      out["steps"] = steps;
      out["frames"] = SequenceRounds(motion, held);
      return out;
    }

    // Catches a Ctrl-C pressed while the limits were read, the last point before any joint is
    // touched.
    if (PlayInterrupt::Interrupted()) {
      PlayInterrupt::Raise();  // nothing moved
    }
    PlayStart begun;
    {
      py::gil_scoped_release release;
      begun = StartPlay(Device(), motion, asked);
    }
    // Some joints may already hold by now, but no pose has been sent yet.
    if (!begun.Ok()) {
      Fail(ErrorKind::kDevice, AnyUnsound(begun.joints) ? kCodeUnsoundPosition : BusCode(),
           NotHeldText(begun.joints) + ": nothing moved (the others hold where they are)",
           DoctorHintFor(given_));
    }
    const std::vector<std::string> warnings = HeldOutsideLimits(begun.joints, limits_);
    // If the filters make warnings errors, this throws after the joints stiffened and before the
    // first pose goes out.
    Warn(warnings);
    PlayOptions options;
    options.rate = begun.rate;
    options.loops = loops;
    options.slot = begun.slot;
    for (std::size_t i = 0; i < motion.ids.size(); ++i) {
      // Filled in the order of motion.ids, which is also the order limits were learned in; the
      // player gets no IDs with them, so the order has to match.
      options.limits.push_back(limits.Of(i));
    }
    // Called while the interpreter lock is released, which is fine because it reads just the flag.
    options.stopped = [] { return PlayInterrupt::Interrupted(); };
    PlayStats stats;
    {
      py::gil_scoped_release release;
      stats = PlayMotion(Device(), motion, begun.start, options);
      // Ends short when stopped or when a joint was lost. The hold is sent right here, before the
      // lock is asked for again, so that a busy interpreter cannot delay it.
      if (!stats.Completed()) {
        HoldJoints(Device(), motion.ids);
      }
    }
    if (stats.stopped) {
      PlayInterrupt::Raise();  // the joints hold where they are
    }
    if (stats.lost_id) {
      Fail(ErrorKind::kDevice, "device-error",
           "ID " + std::to_string(*stats.lost_id) + " stopped answering after " +
               std::to_string(std::llround(stats.duration_ms)) +
               " ms: the play stopped, the joints that answer hold where they are",
           DoctorHintFor(given_));
    }
    out["rate"] = begun.rate;
    out["rounds"] = stats.rounds;
    out["frames"] = stats.frames;
    out["late"] = stats.late;
    // A negative figure is reported as 0, so the result never shows lateness below none.
    out["late_max_ms"] = std::max(0.0, stats.max_late_ms);
    out["unanswered"] = stats.unanswered;
    out["dropped"] = stats.dropped;
    out["duration_ms"] = stats.duration_ms;
    return out;
  }

 private:
  // One thread in a Bus at a time: the bus is one line, and a second caller's frames would
  // interleave with the first's.
  class Use {
   public:
    // Checks for a closed Bus first, then claims it. Device() relies on this: while a Use exists,
    // bus_ is not null.
    explicit Use(Bus& bus) : bus_(bus) {
      if (!bus.bus_) {
        FailUsage("the Bus is closed");
      }
      // Sets the flag and learns its former value in one atomic step, so of two threads arriving
      // together just one gets through. The throw leaves the constructor unfinished, so this
      // object's destructor does not run and cannot clear the other thread's claim.
      if (bus.busy_.exchange(true)) {
        // Still the other thread's.
        FailUsage("this Bus is in use by another thread: use one Bus from one thread at a time");
      }
    }
    // Runs on exceptions too, so a failed call does not leave the Bus claimed.
    ~Use() { bus_.busy_ = false; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Bus& bus_;
  };

  DeviceBus& Device() { return *bus_; }

  static void CheckId(std::int32_t id) {
    if (id < 0 || id > kMaxId) {
      FailUsage("ID " + std::to_string(id) + " is outside 0.." + std::to_string(kMaxId));
    }
  }

  // Joints to read or hold: each an ID, each once.
  static void CheckJoints(const std::vector<std::int32_t>& ids) {
    for (const std::int32_t id : ids) {
      CheckId(id);
    }
    // Repeats are looked for after the range check, so an ID out of range is what gets reported
    // when both apply.
    if (const std::string twice = RepeatedIdText(ids); !twice.empty()) {
      FailUsage(twice + "; nothing sent");
    }
  }

  // As tunedeck-cli's warnings, through Python's warnings (an error where the filters say so).
  static void Warn(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) {
      // Needs the interpreter lock. Stack level 2 places the warning one Python frame above the
      // one that called into this module. A non-zero return means Python has already set an
      // exception, which is then thrown on.
      if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 2) != 0) {
        throw py::error_already_set();
      }
    }
  }

  // As tunedeck-cli opens its port: resolved, the bus's line settings, held exclusively.
  void Open(const std::string& trace) {
    BusPort opened;
    {
      py::gil_scoped_release release;
      // The settings file of the installed programs: an interpreter's folder never holds it.
      opened = OpenBusPort(given_, SettingsFileLocation(InstalledProgramFolder()), timeout_ms_,
                           [&](const std::string& resolved) {
                             // This callback runs without the interpreter lock, so it uses C++
                             // only. Its failures leave by exception, through OpenBusPort.
                             if (!trace.empty()) {
                               std::string error;
                               trace_ = TrafficTrace::Open(trace, error);
                               if (!trace_) {
                                 FailUsage(error);
                               }
                             }
                             const std::lock_guard<std::mutex> lock(g_held_mutex);
                             // Compares resolved paths, so two different names for one port are
                             // still recognised as the same.
                             if (g_held.count(resolved) != 0) {
                               Fail(ErrorKind::kPort, "port-busy",
                                    resolved +
                                        " is busy: another tunedeck.Bus of this program "
                                        "(PID " +
                                        std::to_string(::getpid()) + ") holds it",
                                    "close that Bus first, or use it for both");
                             }
                           });
    }
    if (!opened.Ok()) {
      // With no path resolved there is no port to examine, so the doctor is not suggested.
      Fail(ErrorKind::kPort, opened.code, opened.message,
           opened.path.empty() ? std::string() : DoctorHintFor(given_));
    }
    // The port is stored before the DeviceBus that refers to it, and the path is entered in g_held
    // only after a successful open, so a failed one leaves no entry behind. bus_ is set last;
    // IsOpen goes by it.
    comm_ = std::move(opened.comm);
    path_ = opened.path;
    {
      const std::lock_guard<std::mutex> lock(g_held_mutex);
      g_held.insert(path_);
    }
    bus_ = std::make_unique<DeviceBus>(*comm_, path_, trace_.get());
  }

  // The doctor's code for how the last exchange ended ("no-answer", ...), or device-error.
  std::string BusCode() const {
    // Judges the last exchange alone, so call it before anything else is sent. An exchange that
    // fits no finding gives device-error.
    const std::optional<FindingCode> code = ClassifyExchange(bus_->Last(), bus_->LastFrame());
    return code ? FindingCodeName(*code) : "device-error";
  }

  // For failures in which the last exchange is the cause; it reads the state of bus_, so call it
  // while a Use is held.
  [[noreturn]] void DeviceFailed(const std::string& what) {
    const std::string name = BusCode();
    Fail(ErrorKind::kDevice, name,
         what + " failed on " + path_ + ": " + name +
             ". Check the power, the wiring and the ID, and that only one device is on the line",
         DoctorHintFor(given_));
  }

  // The block a user sees: as tunedeck-cli read takes it.
  ShownBlock SoundBlock(std::int32_t id) {
    CheckId(id);
    const Use use(*this);
    ShownBlock shown;
    {
      py::gil_scoped_release release;
      shown = ReadShownBlock(Device(), id);
    }
    // Tested first because an unstable read has its own explanation; DeviceFailed would look for
    // the cause in the last exchange instead.
    if (shown.read.result == BlockReadResult::kUnstable) {
      Fail(ErrorKind::kDevice, "device-error",
           "the block read of ID " + std::to_string(id) + ": " + kUnstableBlockRead,
           DoctorHintFor(given_));
    }
    if (!shown.Ok()) {
      DeviceFailed("the block read of ID " + std::to_string(id));
    }
    return shown;
  }

  // The program sequence with `modify` over the block just read, then the verify.
  Changes Program(std::int32_t id, const std::function<void(ParameterBlock&)>& modify, bool dry_run,
                  const char* operation) {
    // Set and ProgramFile both end here and differ only in `modify` and the operation's name. The
    // changes returned compare the block that was read with the one written, or with the one a dry
    // run would have written.
    const Use use(*this);
    snapshots_.clear();
    const BlockWriteHook refuse = [](const PendingBlockWrite&) { return false; };
    ProgramOutcome outcome;
    {
      py::gil_scoped_release release;
      outcome = ProgramSequence(Device(), id, modify, dry_run ? refuse : hook_, operation, true);
    }
    // Raised here because FinishWrite knows only the read-modify-write, not the steps of the
    // program sequence.
    if (outcome.failed_at == ProgramStep::kReadBack) {
      DeviceFailed(std::string("the ") + ProgramStepName(outcome.failed_at) + " of ID " +
                   std::to_string(id));
    }
    // The refused outcome still holds both blocks. A dry run whose read failed is not caught here
    // and goes on to FinishWrite, which raises it.
    if (dry_run && outcome.rmw.result == RmwResult::kRefused) {
      return ChangesOf(outcome.rmw.read, outcome.rmw.written);
    }
    FinishWrite(id, outcome.rmw, operation, std::chrono::milliseconds(0));
    return ChangesOf(outcome.rmw.read, outcome.rmw.written);
  }

  // Every ending but a block the device holds as written is an error.
  void FinishWrite(std::int32_t id, const RmwOutcome& rmw, const std::string& operation,
                   std::chrono::milliseconds pause) {
    const std::string who = operation + " (ID " + std::to_string(id) + ")";
    switch (rmw.result) {
      case RmwResult::kOk:
      // A failed write is not an error yet: its answer may have been lost after the device took
      // the block. EndBlockWrite below settles which it was.
      case RmwResult::kWriteFailed:
        break;
      case RmwResult::kReadFailed:
        // Three kinds of failed read, from the most specific: blocks that did not agree, a read
        // with a problem text of its own, and last the plain failure explained by the last
        // exchange.
        if (rmw.unstable) {
          Fail(ErrorKind::kDevice, "device-error", who + ": nothing written: " + kUnstableBlockRead,
               DoctorHintFor(given_));
        }
        if (!rmw.read_problem.empty()) {
          Fail(ErrorKind::kDevice, "device-error",
               who + ": nothing written: " + rmw.read_problem +
                   ". Connect one servo alone and check the cable");
        }
        DeviceFailed(who + ": the block read");
      case RmwResult::kRefused:
        Fail(ErrorKind::kDevice, "write-refused", who + ": the block write was refused");
    }
    BlockWriteEnding end;
    {
      py::gil_scoped_release release;
      // Verifies what the device holds, after `pause`: none for the program sequence,
      // kOffsetWritePause for an offset.
      end = EndBlockWrite(Device(), IndexForId(id), rmw, true, pause,
                          std::chrono::milliseconds(timeout_ms_));
    }
    const std::string how = TransferResultName(end.lost);
    switch (end.end) {
      case WriteEnd::kVerified:
      case WriteEnd::kWritten:
      case WriteEnd::kWrittenLost:
      case WriteEnd::kNotSent:
        return;
      case WriteEnd::kNotWritten:
        Fail(ErrorKind::kDevice, "device-error",
             who + ": the block write failed on " + path_ + " (" + how +
                 "); the device still holds its former block: not written");
      case WriteEnd::kUnknown:
        // The user needs something to compare with: the newest snapshot's path, or the replaced
        // block as hex when none was saved.
        Fail(ErrorKind::kDevice, "device-error",
             who + ": the block write's answer was lost (" + how +
                 ") and the block read back is neither the one written nor the one before: "
                 "unknown: compare with " +
                 (snapshots_.empty() ? "the block it replaced, " + BlockToHex(rmw.read)
                                     : snapshots_.back()));
      case WriteEnd::kVerifyNoRead:
        Fail(ErrorKind::kDevice, "device-error",
             who + ": the block write was answered, but no sound block came back to verify it (" +
                 kUnstableBlockRead + ")",
             DoctorHintFor(given_));
      case WriteEnd::kVerifyFailed: {
        std::string list;
        // The written block is passed as "before" and the one read back as "after", so a change
        // reads as, for example, "STR1 wrote 60 read 58".
        for (const auto& [name, wrote, back] : ChangesOf(rmw.written, *end.back)) {
          list += (list.empty() ? "" : ", ") + name + " wrote " + std::to_string(wrote) + " read " +
                  std::to_string(back);
        }
        // The blocks differ, but in no parameter, so there is no name to list.
        if (list.empty()) {
          list = "bytes no parameter shows";
        }
        Fail(ErrorKind::kDevice, "verify-failed",
             who + ": verify failed: the block read back differs from what was written: " + list,
             "program again; if it persists the device does not store its block");
      }
    }
  }

  // The port as the caller named it, used in hints; path_ is the resolved one, used in messages
  // and in g_held.
  std::string given_;
  std::string path_;
  std::int32_t timeout_ms_;
  BlockWriteHook hook_;
  std::vector<std::string> snapshots_;  // those the last writing call left
  LimitBook limits_;                    // each servo's limits, read once while nothing is written
  std::atomic<bool> busy_{false};
  // Members are destroyed in reverse order, so bus_ goes before the port and the trace it uses.
  // That counts when the constructor throws, since ~Bus and its Close do not run then.
  std::unique_ptr<TrafficTrace> trace_;
  std::unique_ptr<TCommX> comm_;
  std::unique_ptr<DeviceBus> bus_;
};

}  // namespace
}  // namespace tunedeck

PYBIND11_MODULE(_tunedeck, m) {
  using tunedeck::Bus;
  using tunedeck::BusError;
  m.doc() = "Tunedeck's core for Python: the sequences tunedeck-cli runs.";
  m.attr("__version__") = tunedeck::kVersion;

  // An exception other than BusError leaves this function again, and pybind11 offers it to the
  // next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) {
        std::rethrow_exception(p);
      }
    } catch (const BusError& e) {
      const char* name = e.kind == tunedeck::ErrorKind::kUsage  ? "UsageError"
                         : e.kind == tunedeck::ErrorKind::kPort ? "PortError"
                                                                : "DeviceError";
      // The class is looked up when an error arrives, not when the module loads, as the package
      // may still be importing this module at that time.
      const py::object type = py::module_::import("tunedeck").attr(name);
      const py::object error = type(e.code, e.message, e.hint);
      PyErr_SetObject(type.ptr(), error.ptr());
    }
  });

  py::class_<Bus>(m, "_Bus")
      .def(py::init<const std::string&, std::int32_t, const std::string&, bool,
                    const std::string&>(),
           py::arg("port"), py::arg("timeout_ms"), py::arg("trace"), py::arg("snapshot"),
           py::arg("snapshot_folder"))
      .def("close",
           [](Bus& bus) {
             // Closing destroys the DeviceBus, which another thread may be using with the
             // interpreter lock released, so a busy Bus is refused. Close itself makes no such
             // check.
             if (bus.Busy()) {
               tunedeck::FailUsage("this Bus is in use by another thread: close it there");
             }
             bus.Close();
           })
      .def_property_readonly("is_open", &Bus::IsOpen)
      .def_property_readonly("path", &Bus::Path)
      .def_property_readonly("snapshots", &Bus::Snapshots)
      .def("scan", &Bus::Scan)
      .def("read", &Bus::Read)
      .def("read_block", &Bus::ReadBlockBytes)
      .def("set", &Bus::Set)
      .def("program", &Bus::ProgramFile)
      .def("offset", &Bus::Offset)
      .def("positions", &Bus::Positions)
      .def("hold", &Bus::Hold)
      .def("move", &Bus::Move, py::arg("id"), py::arg("position"), py::arg("beyond_limits"))
      .def("backup", &Bus::Backup)
      .def("restore", &Bus::Restore)
      .def("play", &Bus::Play);
}
