// Holding joints, capturing poses by hand, playing a motion: hold, pose and play.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/device/block_io.h"
#include "core/device/hold.h"
#include "core/device/id_list.h"
#include "core/device/scan.h"
#include "core/device/target_check.h"
#include "core/motion/motion_file.h"
#include "core/motion/play_start.h"
#include "core/motion/player.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// Exit status of a run stopped by Ctrl-C, as a shell reports one.
constexpr int kExitStopped = 130;

// Only 1 takes the singular, so 0 gives "0 frames".
std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One decimal is kept: 2.345 gives "2.3 ms". A text too long for the buffer is cut by snprintf,
// not written past its end.
std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// Every lone servo a scan finds (the stretch read changes nothing on a joint); CliError 1 when
// there is none, or when two devices seem to share an ID (which of them a frame reaches is not
// known).
std::vector<std::int32_t> ScannedIds(CliContext& ctx) {
  const ScanResult scan = ScanBus(ctx.Bus(), ScanOptions{});
  // Looked at before the findings: a scan that ended on a line problem may have missed joints, so
  // its list is not taken as the whole robot.
  if (scan.line_problem) {
    throw CliError(kExitDevice, scan.StopText(ctx.PortPath()));
  }
  std::vector<std::int32_t> ids;
  for (const ScanFinding& f : scan.found) {
    // The first doubtful ID ends the command, even when the other servos were found cleanly,
    // because the caller would go on to send frames to every ID returned.
    if (f.shared) {
      throw CliError(kExitDevice, "two devices may share ID " + std::to_string(f.id) + ": " +
                                      f.why + ". " + SharedIdAdvice(f.id));
    }
    ids.push_back(f.id);
  }
  if (ids.empty()) {
    throw CliError(kExitDevice, "no servo answered on " + ctx.PortPath() + ". " + EmptyBusAdvice());
  }
  return ids;
}

// What a failed run prints with --json: the object of a success so far, and the error.
int EmitFailure(CliContext& ctx, json j, const std::string& text, int status,
                const std::string& code, const std::string& message, const std::string& hint) {
  // The object was passed by value, so the error is added to a copy. The status is handed back so
  // that a command can end with a single return of this call.
  j["error"] = {{"code", code}, {"message", message}, {"hint", hint}};
  ctx.Emit(j, text, status);
  ctx.err << "tunedeck-cli: error: " << message << '\n';
  if (!hint.empty()) {
    ctx.err << hint << '\n';
  }
  return status;
}

// A position that could not be read is written as null, and its target is left out, because a
// target means something only when there was a reading to hold at.
json JointsJson(const std::vector<HeldJoint>& joints) {
  json list = json::array();
  for (const HeldJoint& j : joints) {
    json one{{"id", j.id}, {"held", j.held}};
    one["position"] = j.position ? json(*j.position) : json(nullptr);
    if (j.position) {
      one["target"] = j.target;
    }
    list.push_back(std::move(one));
  }
  return list;
}

std::string HeldText(const HeldJoint& j) {
  std::string line = "ID " + std::to_string(j.id) + ": ";
  // The cases go from least to most known: no sound position, a position but no answer to the
  // position frame, and held. The unsound text replaces the usual start of the line instead of
  // following it.
  if (!j.position) {
    if (j.read == PositionReadResult::kUnsound) {
      return UnsoundPositionText(j.id) + ": nothing sent, it may be limp\n";
    }
    return line + "no answer to the free frame (asked twice)\n";
  }
  if (!j.held) {
    return line + "read " + std::to_string(*j.position) +
           ", but the position frame was not answered: it may still be limp\n";
  }
  return line + "holds at " + std::to_string(j.target) + "\n";
}

// Keeps the order of the joints. An empty result is what the commands test for to know that every
// joint holds.
std::vector<std::int32_t> NotHeld(const std::vector<HeldJoint>& joints) {
  std::vector<std::int32_t> ids;
  for (const HeldJoint& j : joints) {
    if (!j.held) {
      ids.push_back(j.id);
    }
  }
  return ids;
}

// Warnings go to the error stream, so the result on the output stream stays clean for a reader of
// the JSON.
void Warn(CliContext& ctx, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) {
    ctx.err << "tunedeck-cli: warning: " << w << '\n';
  }
}

// The joints held, then their limits: a joint that stands outside them holds there, said so.
std::vector<std::string> HoldWarnings(CliContext& ctx, DeviceBus& bus,
                                      const std::vector<HeldJoint>& joints) {
  // Only joints that hold are asked for their limits; one that did not take its position frame is
  // already reported as a failure.
  std::vector<std::int32_t> held;
  for (const HeldJoint& j : joints) {
    if (j.held) {
      held.push_back(j.id);
    }
  }
  LimitBook book;
  const JointLimits limits = book.Learn(bus, held);
  // Needs the book that Learn has just filled, so the two calls cannot change places.
  std::vector<std::string> warnings = HeldOutsideLimits(joints, book);
  // Limits that cannot be read give one more warning and no error: the joints already hold, and
  // the outcome of the command rests on that alone.
  if (!limits.Ok()) {
    warnings.push_back("the limits were not checked: " + LimitsProblemText(limits));
  }
  Warn(ctx, warnings);
  return warnings;
}

// Said before the first free frame.
void SayLimp(CliContext& ctx, const std::vector<std::int32_t>& ids) {
  ctx.err << LimpWarning(ids) << "\n" << std::flush;
}

// kEnd means that the input ended or could not be read. The pose command leaves its capture only
// on kStopped, so kEnd goes on as kEnter does.
enum class Answer { kEnter, kEnd, kStopped };

// Waits for Enter on standard input; Ctrl-C ends the wait (the read is not restarted).
Answer WaitForEnter() {
  for (;;) {
    // Tested before every read, because a read cut short by the signal comes back round the loop
    // to this line.
    if (StopSignals::Stopped()) {
      return Answer::kStopped;
    }
    char c = 0;
    // One byte at a time straight from the descriptor, so nothing after the newline is taken: an
    // Enter typed ahead stays there for the next pose.
    const ssize_t n = ::read(0, &c, 1);
    if (n == 1 && c == '\n') {
      return Answer::kEnter;
    }
    // An interrupted read is no end of input and goes round again, as does any character other
    // than the newline.
    if (n == 0 || (n < 0 && errno != EINTR)) {
      return Answer::kEnd;
    }
  }
}

// Only declares the options and puts a callback in the table; the bus is not touched until that
// callback runs. It holds a reference to ctx, so ctx must outlive the table.
void AddHoldCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string ids;
  };
  // Shared because CLI11 writes into these fields while parsing and the callback reads them later,
  // after this function has returned. The copy of the pointer in the callback keeps them alive.
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "hold",
      "limp joints hold where they are now: free frames read each position soundly (two "
      "readings that agree) and a position frame to it follows at once (default: every servo a "
      "scan finds)");
  CLI::Option* id_option =
      sub->add_option("--id", args->id, "one joint, ID 0..31")->check(CLI::Range(0, kMaxId));
  sub->add_option("--ids", args->ids, "the joints: 1,4,9 or 3-5,9")
      ->type_name("RANGE")
      ->excludes(id_option);
  sub->footer(
      "A joint whose position cannot be read soundly gets no position frame. A joint that "
      "stands outside its LIM_R..LIM_L holds there, with a warning. Exit status: 0 every joint "
      "holds; 1 a joint did not answer, or its position could not be read soundly (noise on the "
      "line?); 2 a problem in the command line; 3 the port cannot be opened.");
  table.emplace_back(sub, [&ctx, args] {
    // Left empty when neither --id nor --ids is given, which is the sign to scan further down.
    std::vector<std::int32_t> ids;
    if (args->id) {
      ids.push_back(*args->id);
    } else if (!args->ids.empty()) {
      ids = IdsOption(args->ids);
    }
    // Asked for after the --ids text is parsed, so a bad list ends the command before the bus is
    // involved.
    DeviceBus& bus = ctx.Bus();
    if (ids.empty()) {
      ids = ScannedIds(ctx);
    }
    // Every joint is tried and gets its own entry, so one that fails does not keep the others from
    // holding or from being reported.
    const std::vector<HeldJoint> joints = HoldJoints(bus, ids);
    std::string text;
    for (const HeldJoint& j : joints) {
      text += HeldText(j);
    }
    const std::vector<std::int32_t> failed = NotHeld(joints);
    // Settled before HoldWarnings, which uses the same bus again for the limits: the code must
    // tell why the hold failed, not how a later exchange went. An unsound reading takes precedence
    // over a bus failure.
    const std::string code = AnyUnsound(joints) ? kCodeUnsoundPosition : BusFailureCode(bus);
    // The limits only once the joints stiffened: a joint that stands outside them holds there.
    const std::vector<std::string> warnings = HoldWarnings(ctx, bus, joints);
    json j{{"joints", JointsJson(joints)}, {"held_all", failed.empty()}, {"warnings", warnings}};
    // One joint that does not hold fails the whole command. The JSON still lists the joints that
    // do hold, and held_all is false.
    if (!failed.empty()) {
      return EmitFailure(ctx, j, text, kExitDevice, code, NotHeldText(joints) + ": not held",
                         DoctorHint(ctx.GivenPort()));
    }
    ctx.Emit(j, text +
                    "HOLD OK: " + Plural(static_cast<std::int64_t>(ids.size()), "joint", "joints") +
                    " hold where they are\n");
    return kExitOk;
  });
}

// The callback first checks names, file and IDs, which need no bus. Then, for each pose, it lets
// the joints go limp, waits, holds them, checks what was read and writes the file before it turns
// to the next pose. After the first free frame, the ways out that it handles itself go through a
// hold, so the robot is not left limp on purpose.
void AddPoseCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string file;
    std::vector<std::string> names;
    std::string ids;
    bool yes = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "pose",
      "capture poses by hand into a motion file: for each NAME the joints go limp, you put the "
      "robot into the pose and press Enter, the positions are kept as [Pose.NAME], and the "
      "joints hold");
  sub->add_option("FILE", args->file, "the motion file (made when it does not exist)")->required();
  sub->add_option("NAME", args->names, "the poses to capture, in turn")->required();
  sub->add_option("--ids", args->ids,
                  "the joints: 1,4,9 or 3-5,9 (default: the file's Ids, else every servo a scan "
                  "finds)")
      ->type_name("RANGE");
  sub->add_flag("--yes", args->yes, "read each pose at once, without waiting for Enter");
  sub->footer(
      "Each position is read soundly (two readings that agree); a pose outside a joint's "
      "LIM_R..LIM_L is kept with a warning (play will refuse it). Exit status: 0 every pose "
      "kept, the joints holding; 1 a joint did not answer, or its position could not be read "
      "soundly, or FILE cannot be written; 2 a problem in FILE or the command line (nothing "
      "sent); 3 the port cannot be opened; 130 stopped by Ctrl-C (the joints hold where they "
      "are).");
  table.emplace_back(sub, [&ctx, args] {
    namespace fs = std::filesystem;
    // All names are checked before any joint goes limp. With the names "up down a/b", the bad
    // third one is refused at once and not after two poses have been captured.
    for (const std::string& name : args->names) {
      if (!ValidPoseName(name)) {
        throw CliError(kExitUsage, "pose name " + name +
                                       ": use 1 to 64 letters, digits, _, - or .; nothing sent");
      }
    }
    std::error_code ec;
    std::string text;
    std::optional<Motion> motion;
    // The overload with an error code does not throw; a path that cannot be examined counts as one
    // that does not exist.
    if (fs::exists(args->file, ec)) {
      const MotionRead read = ReadMotionFile(args->file);
      // An empty file (or one of comments alone) is begun as a new one.
      if (!read.problems.empty() && !(read.read && BlankMotionText(read.text))) {
        for (const std::string& problem : read.problems) {
          ctx.err << problem << '\n';
        }
        throw CliError(kExitUsage, "nothing sent: " +
                                       Plural(static_cast<std::int64_t>(read.problems.size()),
                                              "problem", "problems") +
                                       " in " + args->file);
      }
      // The text is kept beside the parsed motion because each new pose is edited into it, not
      // written out anew from the parsed form.
      text = read.text;
      motion = read.motion;  // none for a file begun
    } else {
      // A bare file name has an empty parent path and means the current folder, so there is
      // nothing to check. A missing folder is found here, before the robot is moved by hand for a
      // pose that could not be saved.
      const fs::path folder = fs::path(args->file).parent_path();
      if (!folder.empty() && !fs::is_directory(folder, ec)) {
        throw CliError(kExitUsage, args->file + ": no such folder " + folder.string());
      }
    }
    std::vector<std::int32_t> ids;
    if (!args->ids.empty()) {
      ids = IdsOption(args->ids);
      // The lists must agree element by element, order included: a pose stores its positions in
      // the order of the IDs, without naming them.
      if (motion && ids != motion->ids) {
        std::string file_ids;
        for (const std::int32_t id : motion->ids) {
          file_ids += (file_ids.empty() ? "" : ",") + std::to_string(id);
        }
        throw CliError(kExitUsage, "--ids " + args->ids + " are not the file's Ids=" + file_ids +
                                       ": each pose of a file names the same joints; nothing sent");
      }
    } else if (motion) {
      ids = motion->ids;
    }
    DeviceBus& bus = ctx.Bus();
    // Reached with an empty list only when there is neither --ids nor a file that gives the IDs.
    // The result is then used for every pose of this run.
    if (ids.empty()) {
      ids = ScannedIds(ctx);
    }
    // Each pose is checked against the limits play will hold it to, read once here.
    LimitBook book;
    // Unread limits do not stop the capture; they only mean that poses are kept without that
    // check.
    if (const JointLimits limits = book.Learn(bus, ids); !limits.Ok()) {
      Warn(ctx, {"the poses are not checked against the limits: " + LimitsProblemText(limits)});
    }
    // Without a terminal on standard input nobody can press Enter, so the poses are then read at
    // once, as with --yes.
    const bool ask = !args->yes && ::isatty(0) == 1;
    // Set up before the first free frame and alive for the whole loop: Ctrl-C is then noticed
    // through Stopped(), which gives the loop the chance to hold the limp joints before it ends.
    const StopSignals signals;
    json poses = json::array();
    // Also the way back from limp: the failure and stop paths call it before they throw, since the
    // exception ends the command.
    const auto hold_all = [&] { return HoldJoints(bus, ids); };
    for (const std::string& name : args->names) {
      if (StopSignals::Stopped()) {  // between two poses: the joints hold already
        throw CliError(kExitStopped,
                       "stopped before pose " + name + "; the joints hold where they are",
                       "stopped", "run pose again to capture it");
      }
      SayLimp(ctx, ids);
      const std::vector<LimpJoint> limp = LimpJoints(bus, ids);
      std::vector<std::int32_t> silent;
      std::string why;
      // Unsound readings are put into words one by one, while silent joints are collected so that
      // a single phrase can name them all.
      for (const LimpJoint& j : limp) {
        if (j.read == PositionReadResult::kUnsound) {
          why += (why.empty() ? "" : "; ") + UnsoundPositionText(j.id);
        } else if (!j.position) {
          silent.push_back(j.id);
        }
      }
      // One bad joint spoils the pose for all, since a pose needs a position for each ID.
      if (!silent.empty() || !why.empty()) {
        // Must come before the silent joints are added to the text, because an empty text is what
        // shows that no reading was unsound. It also comes before hold_all uses the bus again.
        // With only ID 4 silent, the text is still empty here and the code comes from the bus.
        const std::string code = why.empty() ? BusFailureCode(bus) : kCodeUnsoundPosition;
        if (!silent.empty()) {
          why += (why.empty() ? "" : "; ") + IdWordsText(silent) + " did not answer the free frame";
        }
        // The joints that did answer are limp by now, so they are made to hold before the error
        // leaves the loop.
        hold_all();
        throw CliError(
            kExitDevice,
            why + ": pose " + name + " not kept; the joints that answer hold where they are", code,
            DoctorHint(ctx.GivenPort()));
      }
      if (ask) {
        ctx.err << "Put the robot into pose " << name
                << ", then press Enter (Ctrl-C: the joints hold and nothing more is kept). "
                << std::flush;
        // The joints are still limp while this waits, so a stop here has to hold them first,
        // unlike a stop between two poses.
        if (WaitForEnter() == Answer::kStopped) {
          hold_all();
          ctx.err << '\n';
          throw CliError(kExitStopped,
                         "stopped: pose " + name + " not kept; the joints hold where they are",
                         "stopped", "run pose again to capture it");
        }
      }
      // This hold is also the capture. The positions kept are those it reads after Enter, not the
      // ones LimpJoints read before the robot was put into the pose.
      const std::vector<HeldJoint> held = hold_all();
      if (!NotHeld(held).empty()) {
        throw CliError(
            kExitDevice,
            NotHeldText(held) + ": pose " + name + " not kept, and the joint may still be limp",
            AnyUnsound(held) ? kCodeUnsoundPosition : BusFailureCode(bus),
            DoctorHint(ctx.GivenPort()));
      }
      // Filled in the order of the held joints, so that each entry belongs to the ID at the same
      // index; the limit check and TextWithPose are given the two lists side by side.
      std::vector<std::int32_t> positions;
      json list = json::array();
      std::string line = "POSE " + name + ":";
      for (const HeldJoint& j : held) {
        // Kept as read: a joint beyond what a motion file holds is not put somewhere else.
        if (j.target < kPoseRange.min || j.target > kPoseRange.max) {
          throw CliError(kExitDevice,
                         "pose " + name + ": ID " + std::to_string(j.id) + " stands at " +
                             std::to_string(j.target) + ", outside " +
                             std::to_string(kPoseRange.min) + ".." +
                             std::to_string(kPoseRange.max) +
                             " where a pose lies: not kept; the joints hold where they are",
                         kCodeDevice);
        }
        // The target is kept, the value the joint was told to hold at, so the file agrees with how
        // the robot now stands.
        positions.push_back(j.target);
        list.push_back({{"id", j.id}, {"position", j.target}});
        line += " " + std::to_string(j.id) + "=" + std::to_string(j.target);
      }
      // Only warns: the pose is still written, and it is play that refuses it later.
      const std::vector<std::string> outside =
          CapturedPoseOutsideLimits(name, ids, positions, book);
      Warn(ctx, outside);
      // The new text exists only in memory until it has been parsed again and compared.
      const std::string next = TextWithPose(text, ids, name, positions);
      // What is written reads back as the file it was, with this pose.
      const MotionRead check = ParseMotion(next, args->file);
      if (!check.motion || !check.motion->FindPose(name) ||
          check.motion->FindPose(name)->positions != positions) {
        throw CliError(kExitDevice, "pose " + name + " would not read back from " + args->file +
                                        ": nothing written; the joints hold where they are");
      }
      // An empty string means that the file was written.
      if (const std::string error = WriteMotionFile(args->file, next); !error.empty()) {
        throw CliError(kExitDevice,
                       "cannot write " + args->file + ": " + error + "; pose " + name +
                           " not kept, the joints hold where they are",
                       kCodeFile, "check that the folder can be written");
      }
      // Moves on only after the write succeeded, so the next pose is added to what the file really
      // holds. A failure at the third pose leaves the first two in it.
      text = next;
      // Grows with each pose kept, but is printed only once at the end, when all have succeeded.
      poses.push_back({{"name", name}, {"positions", list}, {"warnings", outside}});
      // Each pose as it is kept: a person at the robot sees it before the next.
      if (!ctx.options.json) {
        // Skipped with --json, where the output is to be the one object printed after the loop.
        ctx.out << line << " (kept in " << args->file << ")\n" << std::flush;
      }
    }
    // Reached only when the last hold had every joint answering, which is why held can be a plain
    // true.
    ctx.Emit(json{{"file", args->file}, {"ids", ids}, {"poses", poses}, {"held", true}},
             "the joints hold where they are\n");
    return kExitOk;
  });
}

// Says nothing when the asked rate is met. Asked 100 and held to 60, it names both numbers, so
// that a slower play is no surprise.
void SayHeldRate(CliContext& ctx, std::int32_t rate, std::int32_t asked, std::size_t ids) {
  if (rate < asked) {
    ctx.err << "tunedeck-cli: the rate is held to " << rate
            << " frames a second: what the bus carries for " << ids << (ids == 1 ? " ID" : " IDs")
            << " (asked " << asked << ")\n";
  }
}

// 0 gives "until Ctrl-C", 1 gives "once" and 3 gives "3 times".
std::string LoopsText(std::int32_t loops) {
  return loops == 0 ? "until Ctrl-C" : loops == 1 ? "once" : std::to_string(loops) + " times";
}

// The limits of every joint of the motion, read soundly, with every pose of its sequence within
// them; CliError (nothing moved) otherwise.
JointLimits PosesWithinLimits(CliContext& ctx, LimitBook& book, const Motion& motion,
                              const std::string& file) {
  DeviceBus& bus = ctx.Bus();
  // The book belongs to the caller, which uses it again after the start to find joints that stand
  // outside their limits.
  const JointLimits limits = book.Learn(bus, motion.ids);
  if (!limits.Ok()) {
    // Limits that were unstable get the device code, as the bus did carry answers; otherwise the
    // bus itself tells what went wrong.
    throw CliError(kExitDevice, LimitsProblemText(limits) + ": nothing moved",
                   limits.unstable ? std::string(kCodeDevice) : BusFailureCode(bus),
                   DoctorHint(ctx.GivenPort()));
  }
  const std::vector<std::string> outside = PosesOutsideLimits(motion, limits.values, file);
  if (!outside.empty()) {
    // Every offending pose is listed first, so the whole file can be mended in one go; the error
    // after it quotes only the first.
    for (const std::string& line : outside) {
      ctx.err << line << '\n';
    }
    // The quote starts after the first ": " of the line, so "a.txt:7: pose up" becomes "pose up".
    // With three lines listed, "(and 2 more, listed above)" follows.
    throw CliError(kExitUsage,
                   outside.front().substr(outside.front().find(": ") + 2) +
                       (outside.size() > 1
                            ? " (and " + std::to_string(outside.size() - 1) + " more, listed above)"
                            : "") +
                       "; nothing moved",
                   kCodeOutsideLimits, "change the pose, or the servo's limits (tunedeck-cli set)");
  }
  return limits;
}

// The callback goes through fixed stages: read the file, check limits, print the schedule and
// leave if it is a dry run, hold the joints where they are, play, and report. Each stage relies on
// the one before, and no position frame is sent until the file and the limits have passed.
void AddPlayCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string file;
    std::int32_t loops = 1;
    // Optional, so that a rate not given can be told apart from one that was and the file's own
    // rate can take its place.
    std::optional<std::int32_t> rate;
    bool dry_run = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "play",
      "play a motion file's sequence: checks every pose against each servo's limits, then "
      "position frames at the rate, linear between poses; ends holding the last pose");
  sub->add_option("FILE", args->file, "the motion file")->required();
  sub->add_option("--loop", args->loops, "play the sequence N times (0: until Ctrl-C; default 1)")
      ->check(CLI::Range(0, 1'000'000))
      ->type_name("N");
  sub->add_option("--rate", args->rate,
                  "position frames a second to each joint (default: the file's Rate, else 50; held "
                  "to what the bus carries)")
      ->check(CLI::Range(kMotionRateRange.min, kMotionRateRange.max))
      ->type_name("HZ");
  sub->add_flag("--dry-run", args->dry_run,
                "print the schedule (per step: pose, ms, frames) and move nothing; with a port, "
                "the poses are checked against the servos' limits as a play checks them");
  sub->footer(
      "Every position frame lies within the servo's LIM_R..LIM_L; a joint that stands outside "
      "them holds there, with a warning, and the play takes it to the nearer limit. "
      "Exit status: 0 played, the joints holding the last pose; 1 a joint did not answer, or "
      "its position could not be read soundly (before the play: nothing moved); 2 a problem in "
      "FILE or the command line, or a pose outside a servo's limits (nothing moved); 3 the port "
      "cannot be opened; 130 stopped by Ctrl-C (the joints hold where they are).");
  table.emplace_back(sub, [&ctx, args] {
    const MotionRead read = ReadMotionFile(args->file);
    // Any problem at all refuses the file; unlike pose, play has no use for a blank one.
    if (!read.problems.empty()) {
      for (const std::string& problem : read.problems) {
        ctx.err << problem << '\n';
      }
      throw CliError(kExitUsage, "nothing sent: " +
                                     Plural(static_cast<std::int64_t>(read.problems.size()),
                                            "problem", "problems") +
                                     " in " + args->file);
    }
    // Refers into the result of the read, which therefore has to live until the callback ends. It
    // is taken only after the list of problems proved empty.
    const Motion& motion = *read.motion;
    if (motion.steps.empty()) {
      // The line number is kept at 1 or more, so a motion whose sequence line is 0 is reported as
      // "FILE:1:".
      throw CliError(kExitUsage, args->file + ":" +
                                     std::to_string(std::max(1, motion.sequence_line)) +
                                     ": no steps in [Sequence]: nothing to play");
    }
    // The rate wished for, with --rate ahead of the file. The rate used is worked out later and
    // may be lower; the report shows both.
    const std::int32_t asked = args->rate.value_or(motion.rate);
    const std::size_t n = motion.ids.size();
    // The part of the JSON known before anything moves, copied by both the dry run and the real
    // play.
    const json head{{"file", args->file},
                    {"ids", motion.ids},
                    {"rate_asked", asked},
                    {"loops", args->loops},
                    {"sequence_ms", motion.SequenceMs()}};

    // Every joint answers with its limits, and every pose lies within them: nothing moves
    // before. A dry run with a port checks the same; without one it says it could not.
    LimitBook book;
    JointLimits limits;
    // True for every real play; a dry run can do without the check, but only when no port was
    // given. The code after the dry run depends on this, as it uses the limits and the book.
    const bool check_limits = !args->dry_run || !ctx.GivenPort().empty();
    if (check_limits) {
      limits = PosesWithinLimits(ctx, book, motion, args->file);
    }

    if (args->dry_run) {
      if (!check_limits) {
        ctx.err << "tunedeck-cli: the poses were not checked against the servos' limits: no port "
                   "given\n";
      }
      // Nothing has been timed on the bus here, so an assumed exchange is used. A real play takes
      // its rate from StartPlay, and the two can differ.
      const std::int32_t rate = HeldRate(asked, n, UnmeasuredExchange());
      SayHeldRate(ctx, rate, asked, n);
      json steps = json::array();
      char row[160];
      std::string text = "PLAY dry run: " + args->file + ", IDs " + IdListText(motion.ids) +
                         " at " + std::to_string(rate) + " frames a second, " +
                         LoopsText(args->loops) +
                         ": nothing moved\nSTEP  POSE                    MS  FRAMES\n";
      std::int32_t number = 0;
      for (const StepSchedule& s : ScheduleSteps(motion, rate)) {
        ++number;
        steps.push_back({{"step", number}, {"pose", s.pose}, {"ms", s.ms}, {"frames", s.rounds}});
        // The width pads a short pose name but does not cut a long one: more than 20 characters
        // push the later columns to the right. snprintf ends the row at the buffer in any case.
        std::snprintf(row, sizeof row, "%4d  %-20s %5d  %6lld\n", number, s.pose.c_str(), s.ms,
                      static_cast<long long>(s.rounds));
        text += row;
      }
      // Counts one pass of the sequence, whatever --loop says.
      const std::int64_t once = SequenceRounds(motion, rate);
      text += "the sequence: " + std::to_string(motion.SequenceMs()) + " ms, " +
              Plural(once, "frame", "frames") + " to each of " +
              Plural(static_cast<std::int64_t>(n), "ID", "IDs") + "\n";
      text += check_limits ? "every pose lies within the servos' limits\n"
                           : "the servos' limits were not checked (no port)\n";
      json j = head;
      j["dry_run"] = true;
      j["limits_checked"] = check_limits;
      j["rate"] = rate;
      j["steps"] = steps;
      j["frames"] = once;
      ctx.Emit(j, text);
      return kExitOk;
    }

    DeviceBus& bus = ctx.Bus();
    // Has to exist before StartPlay, so that from the first held joint on Ctrl-C leads to an
    // orderly hold.
    const StopSignals signals;
    // The last point at which a stop can truly say that nothing moved.
    if (StopSignals::Stopped()) {
      throw CliError(kExitStopped, "stopped: nothing moved", "stopped", "");
    }

    // From where the joints are: each is read soundly and holds there.
    const PlayStart begun = StartPlay(bus, motion, asked);
    // The play needs a known start for every joint, so a single one that fails ends it here, while
    // the others keep holding.
    if (!begun.Ok()) {
      throw CliError(kExitDevice,
                     NotHeldText(begun.joints) + ": nothing moved (the others hold where they are)",
                     AnyUnsound(begun.joints) ? kCodeUnsoundPosition : BusFailureCode(bus),
                     DoctorHint(ctx.GivenPort()));
    }
    // The book was filled by PosesWithinLimits, which has run on every path that gets here.
    const std::vector<std::string> warnings = HeldOutsideLimits(begun.joints, book);
    Warn(ctx, warnings);
    const std::int32_t rate = begun.rate;
    SayHeldRate(ctx, rate, asked, n);

    ctx.err << "playing " << args->file << ": "
            << Plural(static_cast<std::int64_t>(motion.steps.size()), "step", "steps") << ", "
            << LoopsText(args->loops) << ", " << rate
            << " frames a second (Ctrl-C stops it, the joints holding where they are)\n"
            << std::flush;
    PlayOptions options;
    options.rate = rate;
    options.loops = args->loops;
    options.slot = begun.slot;
    // Handed over as a function so that the player can ask during the play, between its frames,
    // and not only once at the start.
    options.stopped = [] { return StopSignals::Stopped(); };
    // Goes by place in the motion's ID list, not by servo ID: with IDs 4 and 9, entry 0 is for
    // servo 4 and entry 1 for servo 9. The limits were learned from the same list, so the order
    // agrees.
    for (std::size_t i = 0; i < n; ++i) {
      options.limits.push_back(limits.Of(i));
    }
    // Returns when the loops are done, a stop was asked for or a joint was lost; the flags in the
    // statistics tell which.
    const PlayStats stats = PlayMotion(bus, motion, begun.start, options);

    json j = head;
    j["warnings"] = warnings;
    j["rate"] = rate;
    j["rounds"] = stats.rounds;
    j["frames"] = stats.frames;
    j["late"] = stats.late;
    // A negative lateness, when every frame was early, is shown as 0. The factor of 1000 keeps
    // three decimals: 0.12345 becomes 0.123.
    j["late_max_ms"] = std::round(std::max(0.0, stats.max_late_ms) * 1000.0) / 1000.0;
    j["unanswered"] = stats.unanswered;
    j["dropped"] = stats.dropped;
    j["duration_ms"] = std::round(stats.duration_ms * 1000.0) / 1000.0;
    // Even with no late frame the largest delay is told, so a play that just kept within 1 ms can
    // be told from one with room to spare.
    const std::string late =
        stats.late == 0
            ? "no frame went out late (more than 1 ms after its time); the latest by " +
                  Ms(std::max(0.0, stats.max_late_ms))
            : Plural(stats.late, "frame", "frames") + " went out late (more than 1 ms after " +
                  (stats.late == 1 ? "its" : "their") + " time), by " + Ms(stats.max_late_ms) +
                  " at most";
    // Shared by the reports of all three outcomes; the line about rounds left out appears only
    // when there were some.
    const std::string summary =
        Plural(stats.rounds, "round", "rounds") + " at " + std::to_string(rate) +
        " a second to IDs " + IdListText(motion.ids) + ": " +
        Plural(stats.frames, "position frame", "position frames") + " in " +
        std::to_string(std::llround(stats.duration_ms)) + " ms\n" + late + "\n" +
        (stats.dropped > 0
             ? Plural(stats.dropped, "round", "rounds") + " left out: the bus fell behind\n"
             : "");
    // Both early ends leave the joints somewhere between poses, so each is read again and held
    // where it stands. The JSON then shows that result and not the last pose.
    if (stats.stopped || stats.lost_id) {
      const std::vector<HeldJoint> after = HoldJoints(bus, motion.ids);
      j["held"] = JointsJson(after);
      // Tested before the lost joint: when both happened, the run counts as stopped and ends with
      // 130.
      if (stats.stopped) {
        j["stopped"] = true;
        ctx.Emit(j, "PLAY stopped: " + summary, kExitStopped);
        ctx.err << "tunedeck-cli: stopped: the joints hold where they are\n";
        return kExitStopped;
      }
      // lost_id has a value here, because the block is entered only for a stop or a lost joint and
      // the stop has already returned.
      return EmitFailure(ctx, j, "PLAY NG: " + summary, kExitDevice, kCodeDevice,
                         "ID " + std::to_string(*stats.lost_id) + " stopped answering after " +
                             std::to_string(std::llround(stats.duration_ms)) +
                             " ms: the play stopped, the joints that answer hold where they are",
                         DoctorHint(ctx.GivenPort()));
    }
    // Only a play that ran to its end gets here, so no further hold is sent: the last frames
    // already keep the joints at the final pose.
    j["stopped"] = false;
    ctx.Emit(j, "PLAY OK: " + args->file + ", " +
                    Plural(static_cast<std::int64_t>(motion.steps.size()), "step", "steps") + ", " +
                    LoopsText(args->loops) + "; the joints hold its last pose\n" + summary);
    return kExitOk;
  });
}

}  // namespace

// CLI11 keeps subcommands in the order they are added, so this is also their order in the help and
// the manual page.
void AddMotionCommands(CLI::App& app, CliContext& ctx, CommandTable& table) {
  AddHoldCommand(app, ctx, table);
  AddPoseCommand(app, ctx, table);
  AddPlayCommand(app, ctx, table);
}

}  // namespace tunedeck
