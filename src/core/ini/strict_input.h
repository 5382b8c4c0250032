#pragma once
// The command line's input rules: it has no editor in which a user would see a value held to
// its range or a key defaulted before it is written, so what the device cannot take exactly is
// refused, with what is wrong.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// The values a key takes in the file and in `set` (DUMP 1 or 2, REVERSE and PWM 0 or 1).
ValueRange ParameterKeyRange(ParameterKey key);

// "NAME=TEXT is outside MIN..MAX" or "NAME=TEXT is not a whole number"; none when it fits.
// `value` gets the number.
std::optional<std::string> CheckKeyValue(const ParameterKeyInfo& key, const std::string& text,
                                         std::int32_t& value);

struct StrictParameterFile {
  ParameterEntries entries{};
  // One "FILE:LINE: message" a problem, in the file's order; empty when the file is sound.
  std::vector<std::string> problems;
  // Which keys the file gives (in the order of kParameterKeys), and whether the keys it lacks
  // are among the problems.
  std::array<bool, kParameterKeyCount> present{};
  bool keys_missing = false;
  // Every problem is keys the file lacks: a partial file, sound in what it has.
  bool OnlyKeysMissing() const { return keys_missing && problems.size() == 1; }
};
// Reads a parameter file by the INI reader's line rules, but refuses what the reader would
// default or the editor clamp: a missing section or key, a key the section does not know, a key
// given twice, text after a section's name, a value that is not a whole number in its range.
// IniFileError when the file cannot be read.
StrictParameterFile ReadStrictParameterFile(const std::string& path);

// What reading the file as the window does changes: one line a key it defaulted or clamped.
std::vector<std::string> LenientChanges(const IniFile& ini, const ParameterValues& taken);

// A value typed for a live command or the offset: "NAME VALUE is outside MIN..MAX" (for the
// position also the steps of 10 and the nearest positions); none when the device takes it.
std::optional<std::string> PositionProblem(std::int32_t position);
std::optional<std::string> RangeProblem(const char* name, std::int32_t value, ValueRange range);

}  // namespace tunedeck
