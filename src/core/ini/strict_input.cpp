/*
 * Checks parameter files and single values strictly, reporting faults as messages where the INI
 * reader would quietly use defaults. ReadStrictParameterFile walks the lines, passes each known
 * key's first value to CheckKeyValue and gathers problems with their line numbers.
 * ReadParameterFileForWrite turns that result into either entries or problems, never both.
 * LenientChanges instead compares an INI object with the values taken from it. A file that cannot
 * be opened raises IniFileError rather than becoming a problem in the list.
 */
#include "core/ini/strict_input.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/ini/ini_file.h"
#include "core/ini/ini_lines.h"

namespace tunedeck {

namespace {

// Text from the file as a message can show it: printable ASCII, at most 40 characters.
std::string Shown(std::string_view s) {
  std::string out;
  for (const char c : s.substr(0, 40)) {
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  if (s.size() > 40) {
    out += "...";
  }
  return out;
}

// The result must point into kParameterKeys itself, because ReadStrictParameterFile subtracts the
// table's start from it to get an index. Unlike FindParameterKey this knows no other names, so
// UPLIM in a file is an unknown key.
const ParameterKeyInfo* FindKey(std::string_view name) {
  for (const ParameterKeyInfo& k : kParameterKeys) {
    if (SameIniName(name, k.name)) {
      return &k;
    }
  }
  return nullptr;
}

std::string KeyNames() {
  std::string names;
  for (const ParameterKeyInfo& k : kParameterKeys) {
    names += (names.empty() ? "" : " ") + std::string(k.name);
  }
  return names;
}

std::string RangeText(ValueRange r) {
  return std::to_string(r.min) + ".." + std::to_string(r.max);
}

}  // namespace

ValueRange ParameterKeyRange(ParameterKey key) {
  switch (key) {
    case ParameterKey::STR1:
    case ParameterKey::SPD1:
    case ParameterKey::STR2:
    case ParameterKey::SPD2:
    case ParameterKey::STR3:
    case ParameterKey::SPD3:
      return ranges::kStretch;
    case ParameterKey::PUNCH:
      return ranges::kPunch;
    case ParameterKey::DBAND:
      return ranges::kDeadBand;
    case ParameterKey::DUMP:
      return {1, 2};
    case ParameterKey::SAF:
      return ranges::kProtection;
    case ParameterKey::REVERSE:
    case ParameterKey::PWM:
      return {0, 1};
    case ParameterKey::LIM_L:
      return ranges::kUpperLimit;
    case ParameterKey::LIM_R:
      return ranges::kLowerLimit;
  }
  return {0, 0};
}

// On a problem `value` is still overwritten, with INT32_MIN when the text is no number, so it may
// be used only when nothing is returned.
std::optional<std::string> CheckKeyValue(const ParameterKeyInfo& key, const std::string& text,
                                         std::int32_t& value) {
  const std::string shown = std::string(key.name) + "=" + Shown(text);
  value = ParseNumber(text, INT32_MIN);
  // ParseNumber reports failure only through its fallback, so two different fallbacks reveal it:
  // "abc" gives INT32_MIN and then INT32_MAX, while a genuine "-2147483648" gives the same number
  // twice.
  if (value != ParseNumber(text, INT32_MAX)) {
    // Digits beyond the 32-bit range are a number all the same, just far out of range.
    std::string_view digits = TrimIni(text);
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      digits.remove_prefix(1);
    }
    // After the sign is dropped, "+99999999999" is all digits and gets the range message; "12x" is
    // not and is called no whole number.
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits) {
      return shown + " is not a whole number";
    }
    return shown + " is outside " + RangeText(ParameterKeyRange(key.key));
  }
  if (const ValueRange r = ParameterKeyRange(key.key); value < r.min || value > r.max) {
    return shown + " is outside " + RangeText(r);
  }
  return std::nullopt;
}

StrictParameterFile ReadStrictParameterFile(const std::string& path) {
  // Read through the INI reader first: it refuses what it cannot read (a folder, too large).
  const IniFile check(path);
  std::ifstream in(path, std::ios::binary);
  // IniFile takes a missing file as an empty one, so a missing file is caught only here.
  if (!in) {
    throw IniFileError("cannot open " + path);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StrictParameterFile out;
  const auto problem = [&](std::size_t line, FileProblemKind kind, const std::string& message) {
    out.problems.push_back({path, line, kind, message});
  };
  std::map<ParameterKey, std::size_t> seen;  // key -> line
  std::size_t section_line = 0;              // of [Corvane], 0 before it
  bool in_section = false;
  bool outside_reported = false;
  std::size_t line_no = 0;
  IniLineReader reader(text);
  while (const std::optional<IniLine> read = reader.Next()) {
    const std::string_view line = read->text;
    // Kept outside the loop because the check for a missing section needs the last line's number
    // afterwards; 0 then means the text had no lines.
    line_no = read->number;
    if (IsBlankOrIniComment(line)) {
      continue;
    }
    if (line.front() == '[') {
      // Stricter than the INI reader: "]" ends the name, and nothing may follow it. A broken
      // line still names its section, so the keys after it are not reported again as outside.
      const std::size_t close = line.find(']');
      // For "[Corvane] x" the bracket is at 8 and the name is the 7 characters before it. The
      // section is entered, yet the line is reported because 8 + 1 is not its length of 11.
      const std::string_view name =
          TrimIni(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      in_section = SameIniName(name, kParameterSection);
      if (close == std::string_view::npos || close + 1 != line.size()) {
        problem(line_no, FileProblemKind::kSection, "not a section line: " + Shown(line));
      } else if (!in_section) {
        problem(line_no, FileProblemKind::kSection,
                "unknown section [" + Shown(name) + "]; a parameter file has only [" +
                    std::string(kParameterSection) + "]");
      } else if (section_line != 0) {
        problem(line_no, FileProblemKind::kSection,
                "[" + std::string(kParameterSection) + "] given twice (first on line " +
                    std::to_string(section_line) + ")");
      } else {
        section_line = line_no;
      }
      continue;
    }
    if (!in_section) {
      // One line for a run of lines outside the section: a binary file is not a list of faults.
      if (!outside_reported) {
        problem(line_no, FileProblemKind::kLine,
                "outside the [" + std::string(kParameterSection) + "] section: " + Shown(line));
        outside_reported = true;
      }
      continue;
    }
    // A line inside the section ends the run, so stray lines after a later foreign section are
    // reported once more.
    outside_reported = false;
    // Notes are not cut here: "STR1=5 ;x" has the value "5 ;x", which CheckKeyValue then rejects.
    const std::optional<IniKeyLine> pair = SplitIniKeyLine(line);
    if (!pair) {
      problem(line_no, FileProblemKind::kLine, "not KEY=VALUE: " + Shown(line));
      continue;
    }
    const ParameterKeyInfo* key = FindKey(pair->key);
    if (key == nullptr) {
      problem(line_no, FileProblemKind::kUnknownKey,
              "unknown key " + Shown(pair->key) + " (keys: " + KeyNames() + ")");
      continue;
    }
    // The first of two equal keys counts, as in the INI reader; the value of the second is not
    // even checked.
    if (const auto first = seen.find(key->key); first != seen.end()) {
      problem(line_no, FileProblemKind::kKeyTwice,
              std::string(key->name) + " given twice (first on line " +
                  std::to_string(first->second) + ")");
      continue;
    }
    // The key is marked before its value is checked, so a bad value is not reported a second time
    // as a missing key. `present` therefore says that the key was given, not that its entry was
    // filled.
    seen[key->key] = line_no;
    out.present[static_cast<std::size_t>(key - kParameterKeys.data())] = true;
    std::int32_t value = 0;
    if (auto bad = CheckKeyValue(*key, std::string(pair->value), value)) {
      problem(line_no, FileProblemKind::kBadValue, *bad);
      continue;
    }
    for (ParameterEntry& e : out.entries) {
      // An entry sits at the same index as its key in the table, and ReadParameterFileForWrite
      // relies on this when it pairs entries[i] with present[i].
      if (&e - out.entries.data() == key - kParameterKeys.data()) {
        e = {key->key, value};
      }
    }
  }
  if (section_line == 0) {
    problem(std::max<std::size_t>(line_no, 1), FileProblemKind::kSection,
            line_no == 0 ? "the file is empty: no [" + std::string(kParameterSection) + "] section"
                         : "no [" + std::string(kParameterSection) + "] section");
  } else {
    out.section_line = section_line;
    std::string missing;
    for (const ParameterKeyInfo& k : kParameterKeys) {
      if (!seen.contains(k.key)) {
        missing += (missing.empty() ? "" : " ") + std::string(k.name);
      }
    }
    if (!missing.empty()) {
      // All missing keys share one problem, placed at the section's line because they have no line
      // of their own.
      problem(section_line, FileProblemKind::kMissingKeys,
              "[" + std::string(kParameterSection) + "] lacks " + missing);
    }
  }
  return out;
}

std::string FileProblem::Text() const {
  return file + ":" + std::to_string(line) + ": " + message;
}

bool StrictParameterFile::OnlyKeysMissing() const {
  // The empty list needs its own test: all_of is true for an empty range, so a file without
  // problems would count as one lacking keys.
  return !problems.empty() && std::all_of(problems.begin(), problems.end(), [](const auto& p) {
    return p.kind == FileProblemKind::kMissingKeys;
  });
}

ParameterFileWrite ReadParameterFileForWrite(const std::string& path, bool partial) {
  const StrictParameterFile file = ReadStrictParameterFile(path);
  ParameterFileWrite out;
  // Taken from the full list, so it stays true in a partial read even though the loop below drops
  // that problem.
  out.only_keys_missing = file.OnlyKeysMissing();
  for (const FileProblem& p : file.problems) {
    if (!partial || p.kind != FileProblemKind::kMissingKeys) {
      out.problems.push_back(p);
    }
  }
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    // Without `partial` the slots of absent keys are copied too. They do not get out, because an
    // absent key is then also a problem and the entries are cleared at the end.
    if (!partial || file.present[i]) {
      out.entries.push_back(file.entries[i]);
    }
  }
  // A partial read forgives missing keys, so an empty section would otherwise pass as a success
  // with nothing to write.
  if (partial && out.problems.empty() && out.entries.empty()) {
    out.problems.push_back({path, file.section_line, FileProblemKind::kNoKeys,
                            "[" + std::string(kParameterSection) + "] gives no parameter key"});
  }
  if (!out.problems.empty()) {
    // One problem withholds all entries, so a caller cannot write half of a faulty file.
    out.entries.clear();
  }
  return out;
}

std::vector<std::string> LenientChanges(const IniFile& ini, const ParameterValues& taken) {
  std::vector<std::string> out;
  // Stands for "key not there". A value read from a file cannot equal it, since trimming removes
  // control bytes at both ends.
  constexpr std::string_view kAbsent = "\x01";
  for (const ParameterKeyInfo& k : kParameterKeys) {
    const std::int32_t value = ParameterEntryValue(taken, k.key);
    const std::string text = ini.ReadString(kParameterSection, k.name, kAbsent);
    if (text == kAbsent) {
      out.push_back(std::string(k.name) + " missing: defaulted to " + std::to_string(value));
      continue;
    }
    std::int32_t typed = 0;
    // Two cases are listed: text that the strict rules refuse, and a good number that differs from
    // the value taken.
    if (CheckKeyValue(k, text, typed) || typed != value) {
      out.push_back(std::string(k.name) + "=" + Shown(text) + " taken as " + std::to_string(value));
    }
  }
  return out;
}

std::optional<std::string> RangeProblem(const char* name, std::int32_t value, ValueRange range) {
  if (value >= range.min && value <= range.max) {
    return std::nullopt;
  }
  return std::string(name) + " " + std::to_string(value) + " is outside " + RangeText(range);
}

std::optional<std::string> PositionProblem(std::int32_t position) {
  // The move range is held in tenths of a position, so both ends are scaled up and are themselves
  // multiples of 10.
  const ValueRange r{ranges::kMove.min * 10, ranges::kMove.max * 10};
  if (position < r.min || position > r.max) {
    return "move " + std::to_string(position) + " is outside " + RangeText(r) + " (in steps of 10)";
  }
  if (position % 10 == 0) {
    return std::nullopt;
  }
  // Integer division drops the last digit: 7503 / 10 is 750, which gives 7500 and 7510 as
  // neighbours. The upper one cannot pass the range's end, which is a multiple of 10 itself.
  const std::int32_t below = position / 10 * 10;
  return "move " + std::to_string(position) + ": the device takes " + RangeText(r) +
         " in steps of 10; the nearest positions are " + std::to_string(below) + " and " +
         std::to_string(below + 10);
}

}  // namespace tunedeck
