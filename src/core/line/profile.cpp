/*
 * Turns the text of a robot profile into a list of joints and a list of error texts sorted by
 * line. LoadProfile goes over the file twice: first over the raw lines from ScanLines, to check
 * sections and keys and keep a JointDraft for each accepted joint, then over the drafts, taking
 * each value from the INI object and checking it, parameter files included. Both passes report to
 * one Checker, so mistakes add up rather than stop the load. A result with errors may therefore
 * hold half-filled joints: callers must look at ok() before they use the profile.
 */
#include "core/line/profile.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "core/ini/ini_file.h"
#include "core/ini/ini_lines.h"
#include "core/ini/parameter_file.h"
#include "core/ini/strict_input.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

namespace fs = std::filesystem;

// An empty name fails, so [Joint.] is refused. Letters are compared as ASCII ranges, independent
// of the locale: "arm_1.left" passes, "arm 1" fails at the blank.
bool ValidJointName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

// One line of the text as the INI object sees it, with its number: the INI object keeps no
// line numbers, and a profile's mistakes are reported by line.
struct ScannedLine {
  int number = 0;
  enum Kind { kSection, kKey, kOther } kind = kOther;
  std::string name;  // section name, or key
  bool before_first_section = false;
};

std::vector<ScannedLine> ScanLines(std::string_view text) {
  std::vector<ScannedLine> out;
  bool in_section = false;
  IniLineReader reader(text);
  while (const std::optional<IniLine> line = reader.Next()) {
    if (IsBlankOrIniComment(line->text)) {
      continue;
    }
    ScannedLine s;
    s.number = line->number;
    // Taken before in_section changes, so the first section line itself carries true; LoadProfile
    // handles section lines before it looks at this flag.
    s.before_first_section = !in_section;
    if (const std::optional<std::string_view> section = IniSectionName(line->text)) {
      s.kind = ScannedLine::kSection;
      s.name = *section;
      in_section = true;
    } else if (const std::optional<IniKeyLine> pair = SplitIniKeyLine(line->text)) {
      s.kind = ScannedLine::kKey;
      s.name = pair->key;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// What pass 1 keeps of a joint. key_lines tells pass 2 which keys the section gives and at which
// line to report a bad value.
struct JointDraft {
  std::string section;  // as spelt in the file
  std::string name;
  int line = 0;
  std::map<std::string, int> key_lines;  // lower-case key -> line
};

class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  void Error(int line, const std::string& message) {
    errors_.emplace_back(line,
                         path_ + ":" + (line > 0 ? std::to_string(line) + ": " : " ") + message);
  }
  // A problem of another file, given with its own FILE:LINE, listed under the profile's `line`.
  void ErrorOfFile(int line, std::string text) { errors_.emplace_back(line, std::move(text)); }

  std::vector<std::string> Finish() {
    // Pass 2 adds errors for lines that pass 1 has already gone by, hence the sort. It must be
    // stable: a refused parameter file's summary and its problems share one line number and have
    // to stay in that order.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : errors_) {
      out.push_back(std::move(text));
    }
    return out;
  }

 private:
  std::string path_;
  std::vector<std::pair<int, std::string>> errors_;
};

}  // namespace

bool SameJointName(std::string_view a, std::string_view b) {
  return SameIniName(a, b);
}

ProfileLoad LoadProfile(const std::string& path) {
  ProfileLoad result;
  Profile& profile = result.profile;
  profile.path = path;
  Checker check(path);

  std::error_code ec;
  if (!fs::exists(path, ec)) {
    check.Error(0, "no such file");
    result.errors = check.Finish();
    return result;
  }
  std::optional<IniFile> ini;
  try {
    ini.emplace(path);
  } catch (const IniFileError& e) {
    result.errors.push_back(e.what());
    return result;
  }
  std::string text;
  {
    // Binary mode hands the line reader the bytes as they are, without newline translation on
    // Windows.
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Pass 1: the shape of the file, with line numbers.
  enum class In { kNothing, kRobot, kJoint, kIgnored } in = In::kNothing;
  int robot_line = 0;
  std::map<std::string, int> robot_keys;
  std::vector<JointDraft> drafts;
  for (const ScannedLine& line : ScanLines(text)) {
    if (line.kind == ScannedLine::kSection) {
      if (SameIniName(line.name, kProfileRobotSection)) {
        if (robot_line != 0) {
          check.Error(line.number, "[" + line.name + "] given twice (first at line " +
                                       std::to_string(robot_line) + ")");
          in = In::kIgnored;
        } else {
          robot_line = line.number;
          in = In::kRobot;
        }
      } else if (StartsWithIniName(line.name, kProfileJointPrefix)) {
        const std::string name = line.name.substr(kProfileJointPrefix.size());
        const auto same = std::find_if(drafts.begin(), drafts.end(), [&](const JointDraft& d) {
          return SameJointName(d.name, name);
        });
        in = In::kIgnored;
        // The state is already kIgnored here, so a refused section's keys cause no further errors;
        // a new, valid name alone switches it to kJoint.
        if (!ValidJointName(name)) {
          check.Error(line.number,
                      "joint name \"" + name + "\" must be letters, digits, '_', '-' or '.'");
        } else if (same != drafts.end()) {
          check.Error(line.number, "joint " + name + " given twice (first at line " +
                                       std::to_string(same->line) + ")");
        } else {
          drafts.push_back({line.name, name, line.number, {}});
          in = In::kJoint;
        }
      } else {
        check.Error(line.number,
                    "unknown section [" + line.name + "] (expected [Robot] or [Joint.NAME])");
        in = In::kIgnored;
      }
      continue;
    }
    if (line.before_first_section) {
      check.Error(line.number, "text before the first section");
      continue;
    }
    if (in == In::kIgnored) {
      continue;  // its section was already reported
    }
    if (line.kind != ScannedLine::kKey) {
      check.Error(line.number, "not a KEY=VALUE line");
      continue;
    }
    const std::string key = IniNameKey(line.name);
    const bool known = in == In::kRobot
                           ? key == "name"
                           : (key == "id" || key == "file" || key == "partial" || key == "offset");
    // A section has been seen and accepted by this point, so with kJoint the last draft is the one
    // this key belongs to.
    std::map<std::string, int>& seen = in == In::kRobot ? robot_keys : drafts.back().key_lines;
    if (!known) {
      check.Error(line.number, "unknown key " + line.name +
                                   (in == In::kRobot ? " in [Robot] (expected Name)"
                                                     : " in [" + drafts.back().section +
                                                           "] (expected ID, File, Partial or "
                                                           "Offset)"));
    } else if (const auto first = seen.find(key); first != seen.end()) {
      check.Error(line.number,
                  line.name + " given twice (first at line " + std::to_string(first->second) + ")");
    } else {
      seen.emplace(key, line.number);
    }
  }

  // Pass 2: the values, through the INI object.
  if (robot_keys.count("name") != 0) {
    // A ";" after a blank starts a note, as in the examples users copy.
    profile.name = std::string(CutValueNote(ini->ReadString(kProfileRobotSection, "Name", "")));
  }
  // Also reached when Name is given but empty or nothing but a note. A profile /cfg/arm6.ini is
  // then called "arm6".
  if (profile.name.empty()) {
    profile.name = fs::path(path).stem().string();
  }
  // Empty for a bare file name; a relative File then resolves against the working directory.
  const fs::path folder = fs::path(path).parent_path();
  std::set<std::string> reported;  // a file several joints share: each of its problems once
  for (const JointDraft& d : drafts) {
    ProfileJoint joint;
    joint.name = d.name;
    joint.line = d.line;
    // Looks the key up under the section as spelt in the file and cuts a trailing note, so "150 ;
    // trim" reads as "150".
    auto value = [&](std::string_view key) {
      return std::string(CutValueNote(ini->ReadString(d.section, key, "")));
    };
    // Cleared for an absent or out-of-range ID, which leaves nothing to address the servo by.
    // After any other mistake the joint stays in the profile, so that later joints are still
    // compared with its ID.
    bool usable = true;

    if (const auto at = d.key_lines.find("id"); at == d.key_lines.end()) {
      check.Error(d.line, "joint " + d.name + " has no ID");
      usable = false;
    } else {
      const std::string text_id = value("ID");
      // Text that is no number becomes INT32_MIN, which is negative and so fails the same range
      // check as a real -1 or 32.
      joint.id = ParseNumber(text_id, INT32_MIN);
      if (joint.id < 0 || joint.id > kMaxId) {
        check.Error(at->second, "ID \"" + text_id + "\" is not a number 0..31");
        usable = false;
      } else {
        // Compares with the joints accepted so far and stops at the first match: of three joints
        // with ID 4, the second and the third are both reported against the first.
        for (const ProfileJoint& other : profile.joints) {
          if (other.id == joint.id) {
            check.Error(at->second, "ID " + std::to_string(joint.id) +
                                        " already belongs to joint " + other.name + " (line " +
                                        std::to_string(other.line) + ")");
            break;
          }
        }
      }
    }

    // Has to come before File, because joint.partial decides how the parameter file is read there.
    if (const auto at = d.key_lines.find("partial"); at != d.key_lines.end()) {
      const std::string text_partial = value("Partial");
      if (SameIniName(text_partial, "yes")) {
        joint.partial = true;
      } else if (!SameIniName(text_partial, "no")) {
        check.Error(at->second, "Partial \"" + text_partial + "\" is not yes or no");
      }
      if (d.key_lines.count("file") == 0) {
        check.Error(at->second, "Partial without File: it says how a parameter file is written");
      }
    }

    if (const auto at = d.key_lines.find("file"); at != d.key_lines.end()) {
      const std::string name = value("File");
      const fs::path file = fs::path(name).is_absolute() ? fs::path(name) : folder / name;
      joint.file = file.string();
      // Tested first because joining an empty name to the folder gives the folder itself, and the
      // message would speak of a file not found.
      if (name.empty()) {
        check.Error(at->second, "File names no file");
      } else if (!fs::is_regular_file(file, ec)) {
        check.Error(at->second, "parameter file \"" + name + "\" not found (" + joint.file + ")");
      } else {
        try {
          const IniFile vxp(joint.file);
          if (!vxp.SectionExists(kParameterSection)) {
            check.Error(at->second, "\"" + name + "\" is not a parameter file (no [" +
                                        std::string(kParameterSection) + "] section)");
          } else {
            // As program reads it: nothing is written from a file it would refuse.
            const ParameterFileWrite read = ReadParameterFileForWrite(joint.file, joint.partial);
            if (read.problems.empty()) {
              joint.parameters = read.entries;
            } else {
              const std::size_t n = read.problems.size();
              check.Error(
                  at->second,
                  "parameter file \"" + name + "\" is refused: " + std::to_string(n) +
                      (n == 1 ? " problem" : " problems") +
                      (read.only_keys_missing ? " (Partial=yes writes only the keys it has)" : ""));
              for (const FileProblem& problem : read.problems) {
                // The summary above is given for each joint that names the file, the details once:
                // two joints sharing a file with the same 3 problems give 2 summaries and 3 detail
                // lines.
                if (reported.insert(problem.Text()).second) {
                  check.ErrorOfFile(at->second, problem.Text());
                }
              }
            }
          }
        } catch (const IniFileError& e) {
          check.Error(at->second, e.what());
        }
      }
    }

    if (const auto at = d.key_lines.find("offset"); at != d.key_lines.end()) {
      const std::string text_offset = value("Offset");
      const std::int32_t offset = ParseNumber(text_offset, INT32_MIN);
      // A value is in range exactly when clamping leaves it alone: 99 clamps to 100 and is
      // refused, 210 stays, and INT32_MIN from unreadable text is refused too.
      if (offset != ranges::kOffset.Clamp(offset)) {
        check.Error(at->second, "Offset \"" + text_offset + "\" is not a number " +
                                    std::to_string(ranges::kOffset.min) + ".." +
                                    std::to_string(ranges::kOffset.max));
      } else {
        joint.offset = offset;
      }
    }
    if (usable) {
      profile.joints.push_back(std::move(joint));
    }
  }
  // Asks the drafts, not profile.joints: when sections exist but all lack a usable ID, their own
  // errors say enough.
  if (drafts.empty()) {
    check.Error(0, "no [Joint.NAME] section: nothing to set up");
  }
  result.errors = check.Finish();
  return result;
}

}  // namespace tunedeck
