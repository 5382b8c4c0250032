#include "cli/commands.h"
#include "cli/output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>

#include "core/device/block_io.h"
#include "core/device/hold.h"
#include "core/device/id_list.h"
#include "core/device/scan.h"
#include "core/device/target_check.h"
#include "core/teach/limit_proposal.h"
#include "core/teach/limit_write.h"
#include "core/teach/range_tracker.h"

namespace tunedeck {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Lines of standard input, read straight from the descriptor so the Enter that ends teaching and
// the answer to the confirmation share one buffer (a script may send both at once).
class InputLines {
 public:
  // A whole line when one is there, without waiting.
  std::optional<std::string> Poll() {
    while (!HasLine() && !eof_) {
      pollfd pf{0, POLLIN, 0};
      if (::poll(&pf, 1, 0) <= 0 || !Fill()) {
        break;
      }
    }
    return Take();
  }
  // The next line, waiting for it; empty optional at the end of input or on a signal.
  std::optional<std::string> Wait() {
    while (!HasLine() && !eof_ && !StopSignals::Stopped()) {
      if (!Fill()) {
        break;
      }
    }
    return Take();
  }
  bool Ended() const { return eof_; }

 private:
  bool HasLine() const { return buffer_.find('\n') != std::string::npos; }
  bool Fill() {
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || errno != EINTR) {
      eof_ = true;
    }
    return false;
  }
  std::optional<std::string> Take() {
    const std::size_t eol = buffer_.find('\n');
    if (eol == std::string::npos) {
      return std::nullopt;
    }
    std::string line = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 1);
    return line;
  }

  std::string buffer_;
  bool eof_ = false;
};

std::string Padded(std::int32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*d", width, v);
  return buf;
}

std::string SecondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", seconds);
  return buf;
}

std::string LiveLine(std::int32_t id, const ObservedRange& r) {
  std::string line = "ID " + Padded(id, 2) + "   ";
  if (!r.Seen()) {
    return line + "no answer yet";
  }
  line +=
      "MIN " + Padded(r.min, 5) + " | POS " + Padded(r.present, 5) + " | MAX " + Padded(r.max, 5);
  if (r.misses > 0) {
    line +=
        "   (" + std::to_string(r.misses) + (r.misses == 1 ? " poll" : " polls") + " unanswered)";
  }
  return line;
}

// The MIN | POS | MAX lines, drawn over themselves on a terminal.
class LiveTable {
 public:
  LiveTable(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Draw(const RangeTracker& tracker) {
    if (!terminal_) {
      return;
    }
    if (drawn_ > 0) {
      out_ << "\x1b[" << drawn_ << 'A';
    }
    for (const std::int32_t id : tracker.Ids()) {
      out_ << '\r' << LiveLine(id, tracker.Range(id)) << "\x1b[K\n";
    }
    drawn_ = static_cast<int>(tracker.Ids().size());
    out_.flush();
  }

 private:
  std::ostream& out_;
  bool terminal_;
  int drawn_ = 0;
};

struct IdOutcome {
  std::int32_t id = 0;
  std::optional<ParameterBlock> block;  // as read before teaching
  std::optional<bool> held;             // teaching ended with its hold answered; none: not held
  LimitProposal proposal;
  std::string status;  // "verified", "refused", "not written", "block read failed", ...
  std::string message;
  std::string snapshot;
  std::optional<BlockChanges> changes;  // a dry run's
  bool ok = false;
};

std::string ProposalText(const IdOutcome& o) {
  const std::string head = "ID " + Padded(o.id, 2) + "   ";
  if (!o.block) {
    return head + o.message + "\n";
  }
  const BlockLimits old = LimitsOf(*o.block);
  const LimitProposal& p = o.proposal;
  std::string text = head;
  if (p.observed.Seen()) {
    text += "taught " + std::to_string(p.observed.min) + ".." + std::to_string(p.observed.max) +
            ", at " + std::to_string(p.observed.present) + "   ";
  }
  if (!p.Writable()) {
    return text + "REFUSED: " + p.reason + "\n";
  }
  text += "LIM_R (lower) " + std::to_string(old.lwlim) + " -> " + std::to_string(p.lwlim) +
          "   LIM_L (upper) " + std::to_string(old.uplim) + " -> " + std::to_string(p.uplim) + "\n";
  if (const std::string note = WiderNote(p); !note.empty()) {
    text += "        note: " + note + "\n";
  }
  return text;
}

json OutcomeJson(const IdOutcome& o) {
  json j{{"id", o.id}, {"status", o.status}, {"ok", o.ok}, {"message", o.message}};
  const ObservedRange& r = o.proposal.observed;
  j["samples"] = r.samples;
  j["misses"] = r.misses;
  j["unconfirmed"] = r.unconfirmed;
  if (r.Seen()) {
    j["min"] = r.min;
    j["present"] = r.present;
    j["max"] = r.max;
  }
  if (o.block) {
    const BlockLimits old = LimitsOf(*o.block);
    j["old"] = {{"LIM_L", old.uplim}, {"LIM_R", old.lwlim}};
  }
  if (o.block && o.proposal.observed.Seen()) {
    j["new"] = {{"LIM_L", o.proposal.uplim}, {"LIM_R", o.proposal.lwlim}};
    j["held_wider"] = {{"LIM_L", o.proposal.uplim_wider}, {"LIM_R", o.proposal.lwlim_wider}};
  }
  if (!o.proposal.reason.empty()) {
    j["refused"] = o.proposal.reason;
  }
  if (o.changes) {
    j["changes"] = ChangesJson(*o.changes);
  }
  j["snapshot"] = o.snapshot.empty() ? json(nullptr) : json(o.snapshot);
  j["held"] = o.held.value_or(false);
  return j;
}

}  // namespace

void AddTeachCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::optional<std::int32_t> id;
    std::string ids;
    std::int32_t margin = kDefaultTeachMargin;
    std::optional<double> seconds;
    bool yes = false;
    bool dry_run = false;
    bool limp = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "teach",
      "the joints go limp; move each by hand through its range, then write the limits it shows; "
      "at the end the joints hold where they are, unless --limp");
  CLI::Option* id_option =
      sub->add_option("--id", args->id, "the device ID 0..31 (default: detect it)")
          ->check(CLI::Range(0, kMaxId));
  CLI::Option* ids_option =
      sub->add_option("--ids", args->ids,
                      "several devices on the line: IDs and ranges, e.g. 1,4 or 0-31")
          ->type_name("RANGE")
          ->excludes(id_option);
  sub->add_option("--margin", args->margin,
                  "units each limit keeps inside what was taught (default 100)")
      ->check(CLI::Range(0, kMaxTeachMargin))
      ->type_name("UNITS");
  sub->add_option("--seconds", args->seconds, "end teaching after S seconds (else: Enter)")
      ->check(CLI::Range(0.1, 86400.0))
      ->type_name("S");
  sub->add_flag("--yes", args->yes, "write without asking");
  sub->add_flag("--limp", args->limp,
                "leave the joints limp at the end (default: they hold where they are, as hold "
                "does)");
  AddDryRunFlag(sub, args->dry_run);
  table.emplace_back(sub, [&ctx, args, ids_option] {
    if (args->dry_run) {
      ctx.BeginDryRun();
    }
    std::vector<std::int32_t> ids;
    // Given, even empty (--ids ''), it must name servos.
    if (ids_option->count() > 0) {
      ids = IdsOption(args->ids);
    }
    // With --json, standard output holds only the report; the rest goes to standard error.
    std::ostream& say = ctx.options.json ? ctx.err : ctx.out;
    const bool terminal = ::isatty(ctx.options.json ? 2 : 1) == 1;
    DeviceBus& bus = ctx.Bus();
    if (ids.empty()) {
      ids.push_back(ctx.DeviceId(args->id));
    }
    StopSignals signals;  // Ctrl-C ends the command with nothing written

    // Each block first: it shows the old limits, and the write later goes only over this block.
    std::vector<IdOutcome> outcomes;
    RangeTracker tracker;
    for (const std::int32_t id : ids) {
      IdOutcome o;
      o.id = id;
      const SoundBlockRead read = ReadSoundBlock(bus, IndexForId(id));
      if (read.Ok()) {
        o.block = read.block;
        tracker.Track(id);
      } else {
        o.status = "block read failed";
        o.message = "no block from ID " + std::to_string(id) + " (" +
                    (read.result == BlockReadResult::kUnstable
                         ? std::string(kUnstableBlockRead)
                         : std::string(TransferResultName(read.last.result))) +
                    "): not taught";
      }
      outcomes.push_back(std::move(o));
    }
    if (tracker.Ids().empty()) {
      ctx.DeviceFailed("the block read of " + IdWordsText(ids));
    }

    // Said before the first free frame, on standard error as every warning: the joints drop
    // their load.
    ctx.err << "tunedeck-cli: " << LimpWarning(tracker.Ids()) << '\n' << std::flush;
    say << IdWordsText(tracker.Ids())
        << ": the joints are limp now (free mode). Move each by hand through its whole range; "
        << (args->seconds ? "teaching ends after " + SecondsText(*args->seconds) +
                                (::isatty(0) == 1 ? " or at Enter.\n" : ".\n")
                          : std::string("press Enter when done.\n"))
        << std::flush;

    InputLines input;
    LiveTable live(say, terminal);
    const Clock::time_point begin = Clock::now();
    const std::optional<Clock::time_point> deadline =
        args->seconds
            ? std::optional(begin + std::chrono::microseconds(std::llround(*args->seconds * 1e6)))
            : std::nullopt;
    Clock::time_point next_draw = begin;
    const bool watch_input = !deadline || ::isatty(0) == 1;
    // Polled back to back: the bus's own pace is the sampling rate.
    for (;;) {
      PollRound(bus, tracker);
      const Clock::time_point now = Clock::now();
      if (StopSignals::Stopped() || (deadline && now >= *deadline)) {
        break;
      }
      if (now >= next_draw) {
        live.Draw(tracker);
        next_draw = now + std::chrono::milliseconds(100);
        // With --seconds, a script's input is the answer to the confirmation, not an Enter.
        if (watch_input && (input.Poll() || (!deadline && input.Ended()))) {
          break;
        }
      }
    }
    live.Draw(tracker);
    const double taught_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Teaching is over: the joints stiffen where the hands left them before anything is asked,
    // so a standing robot does not sag while its person reads the proposal.
    std::vector<HeldJoint> held;
    if (!args->limp) {
      held = HoldJoints(bus, tracker.Ids());
      for (const HeldJoint& h : held) {
        for (IdOutcome& o : outcomes) {
          if (o.id == h.id) {
            o.held = h.held;
          }
        }
      }
    }
    const std::string not_held = NotHeldText(held);
    const std::string limp_text =
        args->limp         ? "The joints stay limp (free mode) until they are sent a position."
        : not_held.empty() ? "The joints hold where they are."
                           : not_held + ": not held, it may still be limp (tunedeck-cli hold).";
    if (StopSignals::Stopped()) {
      // The user's own stop, not a bus failure: no pointer to the doctor.
      throw CliError(kExitDevice, "stopped: nothing written. " + limp_text, kCodeDevice,
                     "to see the proposal, end teaching with Enter instead");
    }

    say << "\nProposal (margin " << args->margin << "):\n";
    std::vector<IdOutcome*> to_write;
    for (IdOutcome& o : outcomes) {
      if (!o.block) {
        say << ProposalText(o);
        continue;
      }
      o.proposal = ProposeLimits(o.id, tracker.Range(o.id), args->margin);
      say << ProposalText(o);
      if (o.proposal.Writable()) {
        to_write.push_back(&o);
      } else {
        o.status = LimitWriteStatusName(LimitWriteStatus::kNotTaught);
        o.message = o.proposal.reason;
      }
    }
    say << std::flush;

    // A dry run asks nothing: its writes are refused before they go out.
    bool confirmed = args->yes || args->dry_run;
    if (!to_write.empty() && !confirmed) {
      std::vector<std::int32_t> writing;
      for (const IdOutcome* o : to_write) {
        writing.push_back(o->id);
      }
      say << "Write the new limits of " << IdWordsText(writing) << "? [y/N] " << std::flush;
      const std::optional<std::string> answer = input.Wait();
      confirmed = answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
      if (!answer) {
        say << '\n';
      }
    }
    for (IdOutcome* o : to_write) {
      if (!confirmed || StopSignals::Stopped()) {
        o->status = "not written";
        o->message = StopSignals::Stopped() ? "stopped before the write" : "not confirmed";
        continue;
      }
      const std::size_t kept = ctx.snapshots.size();
      LimitWriteResult r;
      try {
        r = WriteLimits(bus, o->proposal, ctx.write_hook, o->block);
      } catch (const CliError& e) {
        // The snapshot could not be kept: this block stays as it was.
        r.status = LimitWriteStatus::kRefused;
        r.message = e.what();
      }
      o->ok = r.Ok();
      o->status = LimitWriteStatusName(r.status);
      o->message = r.message;
      if (ctx.dry_run && r.status == LimitWriteStatus::kRefused &&
          r.rmw.result == RmwResult::kRefused) {
        // Refused by the dry run alone: what the write would change.
        o->changes = DescribeChanges(r.rmw.read, r.rmw.written);
        o->ok = true;
        o->status = "dry run";
        o->message = "nothing written: " + ChangeSummary(*o->changes);
      }
      if (ctx.snapshots.size() > kept) {
        o->snapshot = ctx.snapshots.back();
      }
    }

    // Where each joint holds, against the limits it ends with: those just written, else those
    // its block had.
    for (const HeldJoint& h : held) {
      for (const IdOutcome& o : outcomes) {
        if (o.id != h.id || !o.block || !h.held) {
          continue;
        }
        const BlockLimits old = LimitsOf(*o.block);
        const TargetLimits limits = o.status == LimitWriteStatusName(LimitWriteStatus::kVerified)
                                        ? TargetLimits{o.proposal.lwlim, o.proposal.uplim}
                                        : TargetLimits{old.lwlim, old.uplim};
        if (const std::string w = StandsOutsideText(h.id, h.target, limits); !w.empty()) {
          ctx.err << "tunedeck-cli: warning: " << w << '\n';
        }
      }
    }

    bool all_ok = !outcomes.empty();
    json list = json::array();
    std::string text = "\n";
    for (const IdOutcome& o : outcomes) {
      // A joint meant to hold that did not answer is a failure: the robot may sag.
      all_ok = all_ok && o.ok && (args->limp || !o.block || o.held.value_or(false));
      list.push_back(OutcomeJson(o));
      text += "ID " + Padded(o.id, 2) + "   " + o.status + ": " + o.message + "\n";
    }
    text += limp_text + "\n";
    json report{{"margin", args->margin},
                {"limp", args->limp},
                {"duration_ms", std::round(taught_seconds * 1000.0)},
                {"confirmed", confirmed},
                {"ids", list}};
    if (ctx.dry_run) {
      report["dry_run"] = true;
    }
    ctx.Emit(report, text);
    return all_ok ? kExitOk : kExitDevice;
  });
}

}  // namespace tunedeck
