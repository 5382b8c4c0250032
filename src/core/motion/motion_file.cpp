/*
 * Turns the INI text of a motion file into a checked motion, and motions or single poses back into
 * text. Parsing collects problems instead of stopping at the first: one pass over the lines fills
 * drafts that remember their line numbers, checks that need the whole text follow, and a motion is
 * built only if nothing was noted. Reading loads the raw bytes under a size limit and hands them
 * to the parser. Writing either produces a whole new file or splices one pose into existing text
 * by byte offsets, keeping the user's comments and the other sections.
 */
#include "core/motion/motion_file.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "core/device/scan.h"
#include "core/ini/ini_file.h"
#include "core/ini/ini_lines.h"

namespace tunedeck {

namespace {

// Shown in a message: printable ASCII as it is, anything else as "?", and not too long.
std::string Shown(std::string_view s) {
  std::string out;
  for (const char c : s.substr(0, 40)) {
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s.size() > 40 ? out + "..." : out;
}

// Digits only: IDs and step numbers.
std::optional<std::int32_t> Counting(std::string_view s) {
  // Nine digits at most, so the largest result is 999999999 and the sum below cannot overflow 32
  // bits. Leading zeros pass: "01" and "1" are the same number, and callers find duplicates by
  // number, not by spelling.
  if (s.empty() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int32_t n = 0;
  for (const char c : s) {
    n = n * 10 + (c - '0');
  }
  return n;
}

// A whole number by the INI files' rule (decimal, or hex after "$" or "0x").
std::optional<std::int32_t> WholeNumber(std::string_view s) {
  // Parsed twice with different fallbacks: a text that is no number gives back INT32_MIN once and
  // INT32_MAX once, so the results differ. With one fallback, a bad text would look the same as a
  // file that really holds that value.
  const std::int32_t low = ParseNumber(s, INT32_MIN);
  if (low != ParseNumber(s, INT32_MAX)) {
    return std::nullopt;
  }
  return low;
}

// Gathers messages with their line numbers while parsing, in whatever order the checks find them,
// and puts them in file order at the end.
class Problems {
 public:
  void Add(int line, std::string message) { list_.emplace_back(line, std::move(message)); }
  bool Empty() const { return list_.empty(); }
  std::vector<std::string> Finish(const std::string& name) {
    // The whole-file checks run after the line pass but often concern earlier lines, hence the
    // sort. It must be stable so that several problems of one line stay in the order they were
    // found.
    std::stable_sort(list_.begin(), list_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [line, message] : list_) {
      // The list is cut after sorting, so the problems nearest the top of the file are the ones
      // shown. With three more than the limit, the last entry reads "3 more problems not listed".
      if (out.size() == kMaxMotionProblems) {
        out.push_back(name + ": " + std::to_string(list_.size() - kMaxMotionProblems) +
                      " more problems not listed");
        break;
      }
      out.push_back(name + ":" + std::to_string(std::max(line, 1)) + ": " + message);
    }
    return out;
  }

 private:
  std::vector<std::pair<int, std::string>> list_;
};

std::string IdsText(const std::vector<std::int32_t>& ids) {
  std::string text;
  for (const std::int32_t id : ids) {
    text += (text.empty() ? "" : ",") + std::to_string(id);
  }
  return text;
}

// A pose as read, before it is known whether its IDs match Ids=. Each position keeps its line, so
// that a stray ID is reported where it stands and not at the header.
struct PoseDraft {
  std::string name;
  int line = 0;
  std::map<std::int32_t, std::pair<std::int32_t, int>> positions;  // ID -> position, line
};

// A step as typed. After a problem the pose may be empty or no valid name and ms stays 0; such a
// draft serves only the later checks.
struct StepDraft {
  std::int32_t number = 0;
  std::string pose;
  std::int32_t ms = 0;
  int line = 0;
};

}  // namespace

// True for empty text and for text of comments and blank lines only; a lone section header already
// counts as content. TextWithPose uses this to choose between writing a whole file and editing
// one.
bool BlankMotionText(std::string_view text) {
  IniLineReader reader(text);
  while (const std::optional<IniLine> line = reader.Next()) {
    if (!IsBlankOrIniComment(line->text)) {
      return false;
    }
  }
  return true;
}

// The name stands between "[Pose." and "]" and, in a step, before a blank, so neither brackets nor
// blanks may be allowed here. The ranges are spelled out to stay ASCII whatever the locale.
bool ValidPoseName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

// Must agree with IniNameKey, which ParseMotion uses to look up a step's pose: a step accepted
// there is later resolved through FindPose without a null check.
bool SamePoseName(std::string_view a, std::string_view b) {
  return SameIniName(a, b);
}

// The pointer goes into `poses`, so it is invalid once that vector grows or the motion is gone.
// Null when no pose has the name.
const MotionPose* Motion::FindPose(std::string_view name) const {
  for (const MotionPose& pose : poses) {
    if (SamePoseName(pose.name, name)) {
      return &pose;
    }
  }
  return nullptr;
}

// Summed in 64 bits, since many long steps together could pass the 32-bit range of a single one.
std::int64_t Motion::SequenceMs() const {
  std::int64_t ms = 0;
  for (const MotionStep& step : steps) {
    ms += step.ms;
  }
  return ms;
}

// `name` only labels the messages. The text is kept in the result even when there are problems;
// the motion is set only when there are none.
MotionRead ParseMotion(std::string_view text, const std::string& name) {
  MotionRead result;
  result.text = std::string(text);
  result.read = true;
  Problems problems;

  // kIgnored follows a bad or repeated header: its lines are skipped silently, so one wrong header
  // does not bring a problem for each key below it.
  enum class In { kNothing, kMotion, kPose, kSequence, kIgnored } in = In::kNothing;
  int motion_line = 0;
  int sequence_line = 0;
  std::map<std::string, int> motion_keys;  // lower-case key -> line
  std::optional<std::vector<std::int32_t>> ids;
  int ids_line = 0;
  std::optional<std::int32_t> rate;
  std::vector<PoseDraft> poses;
  std::map<std::string, int> pose_lines;  // lower-case name -> line
  std::vector<StepDraft> steps;
  std::map<std::int32_t, int> step_lines;

  for (const IniLine& line : SplitIniLines(text)) {
    const std::string_view body = line.text;
    if (IsBlankOrIniComment(body)) {
      continue;
    }
    if (body.front() == '[') {
      const std::optional<std::string_view> section_name = IniSectionName(body);
      if (!section_name) {
        problems.Add(line.number, "a section line ends in ]: " + Shown(body));
        in = In::kIgnored;
        continue;
      }
      const std::string_view section = *section_name;
      const bool is_motion = SameIniName(section, kMotionSection);
      if (is_motion || SameIniName(section, kSequenceSection)) {
        // One check for both sections: `seen` refers to the line of whichever it is, and 0 means
        // not met yet.
        int& seen = is_motion ? motion_line : sequence_line;
        if (seen != 0) {
          problems.Add(line.number, "[" + Shown(section) + "] given twice (first at line " +
                                        std::to_string(seen) + ")");
          in = In::kIgnored;
        } else {
          seen = line.number;
          in = is_motion ? In::kMotion : In::kSequence;
        }
      } else if (StartsWithIniName(section, kPoseSectionPrefix)) {
        // Ignored until proven good: both failing branches below leave it so, and only an accepted
        // header switches to kPose.
        const std::string_view pose = section.substr(kPoseSectionPrefix.size());
        in = In::kIgnored;
        if (!ValidPoseName(pose)) {
          problems.Add(line.number, "[" + Shown(section) +
                                        "]: a pose name is 1 to 64 letters, digits, _, - or .");
        } else if (const auto first = pose_lines.find(IniNameKey(pose));
                   first != pose_lines.end()) {
          problems.Add(line.number, "pose " + std::string(pose) + " given twice (first at line " +
                                        std::to_string(first->second) + ")");
        } else {
          pose_lines.emplace(IniNameKey(pose), line.number);
          // kPose is set only right after this push, so the key lines that follow can rely on
          // poses.back() being their pose.
          poses.push_back({std::string(pose), line.number, {}});
          in = In::kPose;
        }
      } else {
        problems.Add(line.number, "unknown section [" + Shown(section) +
                                      "]: a motion file has [Motion], [Pose.NAME] and [Sequence]");
        in = In::kIgnored;
      }
      continue;
    }
    if (in == In::kNothing) {
      problems.Add(line.number, "text before the first section: " + Shown(body));
      continue;
    }
    if (in == In::kIgnored) {
      continue;
    }
    const std::optional<IniKeyLine> key_line = SplitIniKeyLine(body, ValueNotes::kCut);
    if (!key_line) {
      problems.Add(line.number, "not KEY=VALUE: " + Shown(body));
      continue;
    }
    const std::string_view key = key_line->key;
    const std::string_view value = key_line->value;
    const std::string pair = Shown(key) + "=" + Shown(value);
    switch (in) {
      case In::kMotion: {
        const std::string lower = IniNameKey(key);
        if (lower != "ids" && lower != "rate") {
          problems.Add(line.number,
                       "unknown key " + Shown(key) + " in [Motion] (it has Ids and Rate)");
          break;
        }
        if (const auto first = motion_keys.find(lower); first != motion_keys.end()) {
          problems.Add(line.number, Shown(key) + " given twice (first at line " +
                                        std::to_string(first->second) + ")");
          break;
        }
        // Noted before the value is checked, so an Ids= with a bad value is reported for that
        // value and not a second time as missing.
        motion_keys.emplace(lower, line.number);
        if (lower == "ids") {
          // Blanks are dropped first, so "1, 4, 9" reaches ParseIdRange as "1,4,9".
          std::string compact;
          for (const char c : value) {
            if (c != ' ' && c != '\t') {
              compact += c;
            }
          }
          std::string error;
          ids = ParseIdRange(compact, error);
          ids_line = line.number;
          if (!ids) {
            problems.Add(line.number, pair + ": " + error);
          }
        } else {
          rate = WholeNumber(value);
          if (!rate) {
            problems.Add(line.number, pair + " is not a whole number");
          } else if (*rate < kMotionRateRange.min || *rate > kMotionRateRange.max) {
            problems.Add(line.number, pair + " is outside " + std::to_string(kMotionRateRange.min) +
                                          ".." + std::to_string(kMotionRateRange.max) +
                                          " frames a second");
          }
        }
        break;
      }
      case In::kPose: {
        PoseDraft& pose = poses.back();
        const std::optional<std::int32_t> id = Counting(key);
        // Counting accepts no sign, so only the upper limit needs a check.
        if (!id || *id > kMaxId) {
          problems.Add(line.number, "[Pose." + pose.name + "]: the key " + Shown(key) +
                                        " is no ID 0..31 (write ID=POSITION)");
          break;
        }
        if (const auto first = pose.positions.find(*id); first != pose.positions.end()) {
          problems.Add(line.number, "[Pose." + pose.name + "]: ID " + std::to_string(*id) +
                                        " given twice (first at line " +
                                        std::to_string(first->second.second) + ")");
          break;
        }
        const std::optional<std::int32_t> position = WholeNumber(value);
        if (!position) {
          problems.Add(line.number, "[Pose." + pose.name + "]: " + pair + " is not a whole number");
        } else if (*position < kPoseRange.min || *position > kPoseRange.max) {
          problems.Add(line.number, "[Pose." + pose.name + "]: " + pair + " is outside " +
                                        std::to_string(kPoseRange.min) + ".." +
                                        std::to_string(kPoseRange.max));
        }
        pose.positions.emplace(*id, std::make_pair(position.value_or(0), line.number));
        break;
      }
      case In::kSequence: {
        const std::optional<std::int32_t> number = Counting(key);
        if (!number || *number < 1) {
          problems.Add(line.number, "[Sequence]: the key " + Shown(key) +
                                        " is no step number (steps are numbered from 1)");
          break;
        }
        if (const auto first = step_lines.find(*number); first != step_lines.end()) {
          problems.Add(line.number, "step " + std::to_string(*number) +
                                        " given twice (first at line " +
                                        std::to_string(first->second) + ")");
          break;
        }
        step_lines.emplace(*number, line.number);
        // POSE MILLISECONDS, blanks between.
        const std::size_t gap = value.find_first_of(" \t");
        // "stand 1000" splits into "stand" and "1000"; extra blanks between them are trimmed. In
        // "stand 1000 x" the rest is "1000 x", whose inner blank makes the line fail below.
        // Without a gap the whole value is the pose and the time is empty.
        const std::string_view pose = value.substr(0, gap);
        const std::string_view ms_text =
            gap == std::string_view::npos ? std::string_view() : TrimIni(value.substr(gap));
        StepDraft step{*number, std::string(pose), 0, line.number};
        if (pose.empty() || ms_text.empty() ||
            ms_text.find_first_of(" \t") != std::string_view::npos) {
          problems.Add(line.number, "step " + std::to_string(*number) + ": " + pair +
                                        " is not POSE MILLISECONDS (like stand 1000)");
          // A malformed step is still listed, otherwise its number would also be reported as
          // missing.
          steps.push_back(std::move(step));
          break;
        }
        const std::optional<std::int32_t> ms = WholeNumber(ms_text);
        if (!ms) {
          problems.Add(line.number, "step " + std::to_string(*number) + ": " + Shown(ms_text) +
                                        " is not a whole number of milliseconds");
        } else if (*ms < kStepMsRange.min || *ms > kStepMsRange.max) {
          problems.Add(line.number, "step " + std::to_string(*number) + ": " + std::to_string(*ms) +
                                        " ms is outside " + std::to_string(kStepMsRange.min) +
                                        ".." + std::to_string(kStepMsRange.max));
        } else {
          step.ms = *ms;
        }
        steps.push_back(std::move(step));
        break;
      }
      case In::kNothing:
      case In::kIgnored:
        break;
    }
  }

  // What the whole file must hold.
  if (motion_line == 0) {
    problems.Add(1, "no [Motion] section (it names the joints: Ids=1,4,9)");
  } else if (motion_keys.find("ids") == motion_keys.end()) {
    problems.Add(motion_line, "[Motion] has no Ids= (the joints' IDs, like Ids=1,4,9)");
  }
  // Checked in both directions: each ID of Ids= needs a position in every pose, and each position
  // must belong to a listed ID. Skipped when Ids= is missing or bad, as there is nothing to
  // compare with.
  if (ids) {
    for (const PoseDraft& pose : poses) {
      std::string missing;
      for (const std::int32_t id : *ids) {
        if (pose.positions.find(id) == pose.positions.end()) {
          missing += (missing.empty() ? "" : ", ") + std::to_string(id);
        }
      }
      if (!missing.empty()) {
        problems.Add(pose.line, "[Pose." + pose.name + "] has no position for ID " + missing +
                                    " (Ids=" + IdsText(*ids) + " at line " +
                                    std::to_string(ids_line) + ")");
      }
      for (const auto& [id, at] : pose.positions) {
        // The binary search needs the IDs in ascending order. They are not sorted here, so this
        // relies on the order ParseIdRange returns.
        if (!std::binary_search(ids->begin(), ids->end(), id)) {
          problems.Add(at.second, "[Pose." + pose.name + "]: ID " + std::to_string(id) +
                                      " is not one of Ids=" + IdsText(*ids));
        }
      }
    }
  }
  // Steps may stand in any order in the file; their numbers decide the order of play.
  std::sort(steps.begin(), steps.end(),
            [](const StepDraft& a, const StepDraft& b) { return a.number < b.number; });
  std::int32_t expected = 1;
  for (const StepDraft& step : steps) {
    // Steps 1, 2, 5: at 5 the expected number is 3, so "steps 3 to 4 are missing". Steps 1, 3 give
    // "step 2 is missing". Numbers are unique by now, so one is never below the expected.
    if (step.number > expected) {
      problems.Add(step.line, (step.number == expected + 1
                                   ? "step " + std::to_string(expected) + " is missing"
                                   : "steps " + std::to_string(expected) + " to " +
                                         std::to_string(step.number - 1) + " are missing") +
                                  ": steps are numbered from 1 without gaps");
    }
    expected = step.number + 1;
    // An empty pose was already reported on its own line, so both branches leave it out.
    if (!step.pose.empty() && ValidPoseName(step.pose) &&
        pose_lines.find(IniNameKey(step.pose)) == pose_lines.end()) {
      problems.Add(step.line, "step " + std::to_string(step.number) + ": no pose named " +
                                  step.pose + " in the file");
    } else if (!step.pose.empty() && !ValidPoseName(step.pose)) {
      problems.Add(step.line, "step " + std::to_string(step.number) + ": " + Shown(step.pose) +
                                  " is no pose name");
    }
  }

  // The code below depends on this return: with no problem noted, `ids` is set, every pose has a
  // position for each ID, and every step names an existing pose. A new check that fails without
  // adding a problem would break that.
  if (!problems.Empty()) {
    result.problems = problems.Finish(name);
    return result;
  }
  Motion motion;
  motion.ids = *ids;
  motion.rate = rate.value_or(kDefaultMotionRate);
  motion.sequence_line = sequence_line;
  for (const PoseDraft& draft : poses) {
    MotionPose pose{draft.name, {}, draft.line};
    // Positions are stored in the order of motion.ids, so index i of one belongs to index i of the
    // other.
    for (const std::int32_t id : motion.ids) {
      pose.positions.push_back(draft.positions.at(id).first);
    }
    motion.poses.push_back(std::move(pose));
  }
  for (const StepDraft& draft : steps) {
    // The pose as its section spells it.
    motion.steps.push_back({std::string(), draft.ms, draft.line});
    // A step written "STAND 1000" under [Pose.stand] is stored as "stand". The poses must all be
    // in place before this lookup.
    motion.steps.back().pose = motion.FindPose(draft.pose)->name;
  }
  result.motion = std::move(motion);
  return result;
}

MotionRead ReadMotionFile(const std::string& path) {
  MotionRead result;
  // Binary mode keeps the line ends as they are in the file, which TextWithPose needs in order to
  // go on in the same style.
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // Opening a directory succeeds on some platforms, so it is ruled out separately. The error_code
  // overloads keep these queries from throwing.
  if (!in || std::filesystem::is_directory(path, ec)) {
    result.problems.push_back(
        path + ": " + (std::filesystem::exists(path, ec) ? "cannot be read" : "no such file"));
    return result;
  }
  std::string text;
  char buffer[65536];
  // The last, partly filled read fails but still delivers bytes; without the gcount test the tail
  // of the file would be lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested while reading, so a huge file costs at most one buffer beyond the limit in memory.
    if (text.size() > kMaxMotionFileSize) {
      result.problems.push_back(path + ":1: larger than 1 MiB: no motion file");
      return result;
    }
  }
  // The loop ends on a read error just as at the end of the file; only this test keeps a truncated
  // text from being parsed.
  if (in.bad()) {
    result.problems.push_back(path + ": cannot be read");
    return result;
  }
  return ParseMotion(text, path);
}

namespace {

// Without `header` only the ID=POSITION lines are added, for a section whose own header stays. The
// two lists run in parallel and the shorter one ends the output.
void AppendPoseLines(std::string& out, std::string_view pose, const std::vector<std::int32_t>& ids,
                     const std::vector<std::int32_t>& positions, std::string_view eol,
                     bool header) {
  if (header) {
    out += "[" + std::string(kPoseSectionPrefix) + std::string(pose) + "]" + std::string(eol);
  }
  for (std::size_t i = 0; i < ids.size() && i < positions.size(); ++i) {
    out += std::to_string(ids[i]) + "=" + std::to_string(positions[i]) + std::string(eol);
  }
}

}  // namespace

// Line ends are always CRLF here, and steps are numbered anew from 1 by their place in the list.
// With no steps, [Sequence] is left out altogether.
std::string MotionText(const Motion& motion) {
  constexpr std::string_view kEol = "\r\n";
  std::string out = "[Motion]\r\nIds=" + IdsText(motion.ids) +
                    "\r\n; position frames per second while playing (default 50)\r\nRate=" +
                    std::to_string(motion.rate) + "\r\n";
  for (const MotionPose& pose : motion.poses) {
    out += kEol;
    AppendPoseLines(out, pose.name, motion.ids, pose.positions, kEol, true);
  }
  if (!motion.steps.empty()) {
    out +=
        "\r\n[Sequence]\r\n; step=POSE MILLISECONDS: reach POSE from the step before, in that "
        "time\r\n";
    for (std::size_t i = 0; i < motion.steps.size(); ++i) {
      out += std::to_string(i + 1) + "=" + motion.steps[i].pose + " " +
             std::to_string(motion.steps[i].ms) + "\r\n";
    }
  }
  return out;
}

// Replaces the pose's positions, or adds the pose, and returns the new text. In text that already
// has content the Ids= line is not touched, so `ids` should match it, or the result will not
// parse.
std::string TextWithPose(std::string_view text, const std::vector<std::int32_t>& ids,
                         std::string_view pose, const std::vector<std::int32_t>& positions) {
  const std::vector<IniLine> lines = SplitIniLines(text);
  if (BlankMotionText(text)) {
    // A new file, after the comments there were.
    Motion fresh;
    fresh.ids = ids;
    fresh.poses.push_back({std::string(pose), positions, 0});
    std::string out(text);
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
      out += "\r\n";
    }
    return out + MotionText(fresh);
  }
  // One CRLF anywhere decides for CRLF, then LF, then a lone CR; text without a line end gets
  // CRLF.
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n"
                               : text.find('\n') != std::string_view::npos ? "\n"
                               : text.find('\r') != std::string_view::npos ? "\r"
                                                                           : "\r\n";
  const std::string wanted = std::string(kPoseSectionPrefix) + std::string(pose);
  // The pose's own section: from its header to its last key line.
  std::optional<std::size_t> header;
  std::size_t section_end = lines.size();  // the next section's header
  std::optional<std::size_t> sequence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string_view> s = IniSectionName(lines[i].text);
    if (!s) {
      continue;
    }
    if (!header && SameIniName(*s, wanted)) {
      // Only the first header after the pose's own ends its section; later ones find section_end
      // already set.
      header = i;
    } else if (header && section_end == lines.size()) {
      section_end = i;
    }
    if (!sequence && SameIniName(*s, kSequenceSection)) {
      sequence = i;
    }
  }
  // Stays at the header when the section has no keys. Blank lines and comments after the last key
  // are left outside the replaced part, as they may belong to the next section.
  std::size_t last_key = header.value_or(0);
  for (std::size_t i = last_key + 1; header && i < section_end; ++i) {
    if (!IsBlankOrIniComment(lines[i].text)) {
      last_key = i;
    }
  }
  std::string out;
  if (header) {
    const std::size_t stop = last_key;
    out.append(text.substr(0, lines[*header].end));
    AppendPoseLines(out, pose, ids, positions, eol, false);
    // Comments among the old keys stay, after the new ones.
    for (std::size_t j = *header + 1; j <= stop; ++j) {
      if (IsIniComment(lines[j].text)) {
        out.append(text.substr(lines[j].begin, lines[j].end - lines[j].begin));
      }
    }
    // A last line without its line end gets one before what follows.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
      out += eol;
    }
    out.append(text.substr(lines[stop].end));
    return out;
  }
  // A new section: before [Sequence] and the comment lines just above it, else at the end.
  std::size_t at = text.size();
  if (sequence) {
    std::size_t first = *sequence;
    // A blank line ends the walk, so only comments directly attached to [Sequence] move down with
    // it.
    while (first > 0 && IsIniComment(lines[first - 1].text)) {
      --first;
    }
    at = lines[first].begin;
  }
  out.append(text.substr(0, at));
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
    out += eol;
  }
  std::string section;
  // The blank separating line goes before the section at the end of the text, but after it when
  // [Sequence] follows.
  if (at == text.size()) {
    section += eol;
  }
  AppendPoseLines(section, pose, ids, positions, eol, true);
  if (at != text.size()) {
    section += eol;
  }
  out += section;
  out.append(text.substr(at));
  return out;
}

// Turns an exception into its message, so callers test the returned string: empty means the file
// was written.
std::string WriteMotionFile(const std::string& path, const std::string& text) {
  try {
    WriteFileAtomically(path, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace tunedeck
