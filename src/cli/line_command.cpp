/*
 * Registers the line subcommand, which sets up a robot's servos one at a time from a profile and
 * can resume. The callback does its checks in order: load the profile, set earlier progress aside
 * for --restart, read the progress, test the --only names. Only then does it take the bus and hand
 * control to RunLine, which talks to the operator through TerminalPrompt. The LineReport that
 * comes back is rendered as JSON and text, and decides the exit status.
 */
#include "cli/line_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/output.h"
#include "core/line/profile.h"
#include "core/line/progress.h"
#include "core/line/station.h"

namespace tunedeck {

namespace {

using nlohmann::json;

// Two decimals: 1234 ms gives "1.23 s".
std::string SecondsText(std::int64_t millis) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(millis) / 1000.0);
  return buf;
}

// The person at the station on the terminal. With --json the running commentary goes to
// standard error, so standard output holds only the report.
class TerminalPrompt : public StationPrompt {
 public:
  // Both streams are held by reference and must outlive the prompt.
  TerminalPrompt(std::ostream& say, std::istream& in) : say_(say), in_(in) {}

  bool AskConnect(const ProfileJoint& joint) override {
    EndCount();
    say_ << "Connect the servo of joint " << joint.name << " (ID " << joint.id
         << ") alone, then press Enter (q to quit): " << std::flush;
    std::string answer;
    // End of input, q and a stop signal all mean no; any other line, an empty one included, means
    // the servo is connected.
    return static_cast<bool>(std::getline(in_, answer)) && answer != "q" && !StopSignals::Stopped();
  }
  void ShowResult(const JointReport& r) override {
    EndCount();
    // For a joint that is not OK, `verify` is printed as the reason, and neither the big ID nor a
    // snapshot line is shown.
    if (!r.Ok()) {
      say_ << "joint " << r.joint << " (ID " << r.id << "): SKIPPED: " << r.verify << "\n"
           << std::flush;
      return;
    }
    say_ << "joint " << r.joint << ": " << JointStatusName(r.status) << ", verified " << r.verify
         << " in " << SecondsText(r.millis) << "\n"
         << "ID " << r.id << "\n"
         << BigNumber(r.id);
    if (!r.snapshot.empty()) {
      say_ << "snapshot of its former block: " << r.snapshot << "\n";
    }
    say_ << std::flush;
  }
  FailureChoice AskFailure(const ProfileJoint& joint, const std::string& why) override {
    EndCount();
    say_ << "joint " << joint.name << " (ID " << joint.id << "): " << why
         << "\nRetry, skip this joint, or quit? [r/s/q]: " << std::flush;
    // An unknown answer asks again; end of input or a stop signal leaves the loop and counts as
    // quit, so a closed input cannot loop for ever.
    for (std::string answer; std::getline(in_, answer) && !StopSignals::Stopped();) {
      if (answer == "r") {
        return FailureChoice::kRetry;
      }
      if (answer == "s") {
        return FailureChoice::kSkip;
      }
      if (answer == "q") {
        return FailureChoice::kQuit;
      }
      say_ << "r, s or q: " << std::flush;
    }
    return FailureChoice::kQuit;
  }
  bool Stopped() override { return StopSignals::Stopped(); }
  void Waiting(std::chrono::seconds waited) override {
    // On a terminal the seconds count up in place; a log or a pipe gets no such line.
    if (!terminal_ || waited == shown_) {
      // Also reached when called again within the same second, so each number is drawn once.
      return;
    }
    shown_ = waited;
    // The carriage return without a newline redraws the count over itself; counting_ remembers
    // that the line is still open.
    say_ << "\r  waiting " << waited.count() << " s " << std::flush;
    counting_ = true;
  }
  void Say(const std::string& text) override {
    EndCount();
    say_ << text << '\n' << std::flush;
  }
  bool AskTakeServo(const ProfileJoint& joint, const ProfileJoint& holder) override {
    EndCount();
    say_ << "Rename it to ID " << joint.id << " for joint " << joint.name << " (joint "
         << holder.name << " then still needs a servo)? [y/n]: " << std::flush;
    std::string answer;
    // Renaming needs an explicit y or yes; anything else, end of input included, counts as no.
    return std::getline(in_, answer) && (answer == "y" || answer == "yes") &&
           !StopSignals::Stopped();
  }

 private:
  // Called before any other text is printed, so that text starts on its own line rather than on
  // the count. shown_ goes back to -1 so the next wait shows its 0 s again.
  void EndCount() {
    if (counting_) {
      say_ << '\n';
      counting_ = false;
      shown_ = std::chrono::seconds(-1);
    }
  }

  std::ostream& say_;
  std::istream& in_;
  // Both ends must be terminals, so redirecting either standard input or standard output turns the
  // count off.
  bool terminal_ = isatty(STDOUT_FILENO) == 1 && isatty(STDIN_FILENO) == 1;
  bool counting_ = false;
  std::chrono::seconds shown_{-1};
};

json ReportJson(const LineReport& report) {
  json joints = json::array();
  for (const JointReport& r : report.joints) {
    json j{{"joint", r.joint},
           {"id", r.id},
           {"status", JointStatusName(r.status)},
           {"verify", r.verify},
           {"duration_ms", r.millis},
           {"snapshot", r.snapshot}};
    // No found ID is written as null, while an empty note is left out altogether.
    j["found_id"] = r.found_id ? json(*r.found_id) : json(nullptr);
    if (!r.note.empty()) {
      j["note"] = r.note;
    }
    joints.push_back(std::move(j));
  }
  return json{{"profile", report.profile},
              {"progress", report.progress_path},
              {"complete", report.AllDone()},
              {"stopped", report.stop_reason},
              {"joints", joints},
              {"warnings", report.warnings}};
}

std::string ReportText(const LineReport& report, bool colour) {
  std::string text = "\nLine report: " + report.profile + "\n";
  char row[160];
  std::snprintf(row, sizeof row, "  %-16s %3s  %-11s %8s  %s\n", "JOINT", "ID", "RESULT", "TIME",
                "VERIFY / SNAPSHOT");
  text += row;
  for (const JointReport& r : report.joints) {
    std::string detail = r.verify;
    if (!r.snapshot.empty()) {
      detail += "  " + r.snapshot;
    }
    // Only the fixed columns pass through the 160-byte row, which snprintf would cut; the detail
    // is appended as a string, so a long snapshot path stays whole.
    std::snprintf(row, sizeof row, "  %-16s %3d  %-11s %8s  ", r.joint.c_str(), r.id,
                  JointStatusName(r.status),
                  r.status == JointStatus::kNotReached ? "-" : SecondsText(r.millis).c_str());
    text += row + detail + "\n";
    if (!r.note.empty()) {
      // 2 + 16 + 6 = 24 spaces put the note under the RESULT column, which starts after 2 + 16 + 1
      // + 3 + 2 characters.
      text += "  " + std::string(16, ' ') + "      " + r.note + "\n";
    }
  }
  for (const std::string& w : report.warnings) {
    text += Paint("warning", Tone::kWarning, colour) + ": " + w + "\n";
  }
  // A stop is reported before anything else. A run that is OK but leaves joints undone gets no
  // closing line.
  if (report.stopped) {
    text += "Stopped (" + report.stop_reason + "); the progress is kept in " +
            report.progress_path + ": run again to continue.\n";
  } else if (report.AllDone()) {
    text += "Every joint is set up.\n";
  } else if (!report.RunOk()) {
    text += "Some joints are not set up: run again to continue with them.\n";
  }
  return text;
}

// Moves PROFILE.progress aside as PROFILE.progress.N (the first N free), so the next robot
// starts with every joint to do; the path it was kept as, or none when there was no progress.
std::optional<std::string> KeepEarlierProgress(const std::string& profile) {
  namespace fs = std::filesystem;
  const std::string path = ProgressPath(profile);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return std::nullopt;
  }
  // With .progress.1 and .progress.2 taken, the progress becomes .progress.3.
  for (int n = 1; n < 100000; ++n) {
    const std::string kept = path + "." + std::to_string(n);
    if (fs::exists(kept, ec)) {
      continue;
    }
    // link + unlink, so a progress file kept earlier is never replaced.
    if (::link(path.c_str(), kept.c_str()) != 0) {
      // The name turned out to be taken after all, for instance created since the exists check;
      // try the next number.
      if (errno == EEXIST) {
        continue;
      }
      throw CliError(kExitUsage,
                     "cannot keep " + path + " as " + kept + ": " + std::strerror(errno),
                     kCodeFile);
    }
    ::unlink(path.c_str());
    return kept;
  }
  throw CliError(kExitUsage, "cannot keep " + path + ": every PROFILE.progress.N is taken",
                 kCodeFile);
}

}  // namespace

void AddLineCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  struct Args {
    std::string profile;
    std::vector<std::string> only;
    bool yes = false;
    std::optional<double> wait;
    bool no_snapshot = false;
    bool restart = false;
  };
  // The options write into Args when the command line is parsed, after this function has returned;
  // the callback's shared copy keeps it alive until then and through the run.
  auto args = std::make_shared<Args>();
  CLI::App* sub = app.add_subcommand(
      "line", "set up every servo of a robot from a profile, one servo at a time, resumable");
  sub->add_option("PROFILE", args->profile,
                  "the robot profile (INI: [Robot]; [Joint.NAME] with ID, File, Partial=yes|no "
                  "and Offset)")
      ->required();
  auto* only =
      sub->add_option("--only", args->only, "redo these joints (done or not)")->type_name("JOINT");
  sub->add_flag("--restart", args->restart,
                "start another robot from the same profile: the earlier robot's progress is kept "
                "as PROFILE.progress.N")
      ->excludes(only);
  sub->add_flag("--yes", args->yes,
                "ask nothing: wait for each servo, retry a failed joint once, then go on");
  sub->add_option("--wait", args->wait,
                  "seconds to wait for a servo to come or go (default: 60 with --yes, else "
                  "as long as it takes)")
      ->check(CLI::Range(0.1, 86400.0))
      ->type_name("SECONDS");
  sub->add_flag("--no-snapshot", args->no_snapshot,
                "write without keeping a snapshot of the block each write replaces");
  table.emplace_back(sub, [&ctx, args] {
    // Every mistake in the profile is reported before a servo is touched.
    const ProfileLoad load = LoadProfile(args->profile);
    if (!load.ok()) {
      std::string all;
      for (const std::string& e : load.errors) {
        all += (all.empty() ? "" : "\n") + e;
      }
      throw CliError(kExitUsage, "the profile has errors:\n" + all);
    }
    if (args->restart) {
      // Comes after the profile check, so a faulty profile moves nothing, and before ReadProgress,
      // so the old robot's joints do not count as done for the new one.
      if (const std::optional<std::string> kept = KeepEarlierProgress(args->profile)) {
        ctx.err << "tunedeck-cli: the earlier robot's progress is kept as " << *kept << '\n';
      }
    }
    const ProgressRead progress = ReadProgress(ProgressPath(args->profile));
    if (!progress.error.empty()) {
      throw CliError(kExitUsage,
                     "cannot read " + ProgressPath(args->profile) + ": " + progress.error);
    }
    // The plan serves here only to catch unknown --only names; RunLine gets the profile and the
    // names themselves.
    const LinePlan plan = PlanLine(load.profile, progress.progress, args->only);
    if (!plan.errors.empty()) {
      std::string names;
      for (const std::string& e : plan.errors) {
        names += (names.empty() ? "" : ", ") + e;
      }
      throw CliError(kExitUsage, "--only names joints the profile does not have: " + names);
    }
    StationOptions options;
    options.yes = args->yes;
    if (args->wait) {
      // Rounded to whole milliseconds: 0.25 becomes 250. With neither --wait nor --yes,
      // StationOptions keeps its own default.
      options.wait = std::chrono::milliseconds(std::llround(*args->wait * 1000.0));
    } else if (args->yes) {
      options.wait = std::chrono::seconds(60);
    }
    options.only = args->only;
    // Either --no-snapshot, the command's own or the global one, turns snapshots off.
    options.snapshots = !args->no_snapshot && !ctx.options.no_snapshot;
    DeviceBus& bus = ctx.Bus();
    StopSignals signals;
    TerminalPrompt prompt(ctx.options.json ? ctx.err : ctx.out, std::cin);
    SystemStationClock clock;
    const LineReport report = RunLine(load.profile, bus, prompt, clock, options);
    const int status = report.RunOk() ? kExitOk : kExitDevice;
    json j = ReportJson(report);
    if (status != kExitOk) {
      j["error"] = {{"code", "line-incomplete"},
                    {"message", report.stopped ? "stopped: " + report.stop_reason
                                               : std::string("some joints are not set up")},
                    {"hint", "run again to continue with the joints not done; the progress is in " +
                                 report.progress_path}};
    }
    ctx.Emit(j, ReportText(report, ctx.Colour()), status);
    return status;
  });
}

}  // namespace tunedeck
