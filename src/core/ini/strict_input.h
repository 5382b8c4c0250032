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

// What is wrong with a line of a parameter file, as data: the front ends count and choose
// problems by their kind, and print their text.
enum class FileProblemKind : std::uint8_t {
  kMissingKeys,  // the section lacks keys: what a partial file is
  kNoKeys,       // a partial file that gives no key at all
  kBadValue,     // not a whole number, or outside its range
  kUnknownKey,
  kKeyTwice,
  kSection,  // no section, an unknown one, one given twice, or a broken section line
  kLine,     // a line outside the section, or one that is not KEY=VALUE
};

struct FileProblem {
  std::string file;
  std::size_t line = 0;
  FileProblemKind kind = FileProblemKind::kLine;
  std::string message;
  // "FILE:LINE: message"
  std::string Text() const;
};

struct StrictParameterFile {
  ParameterEntries entries{};
  // Every problem, in the file's order; empty when the file is sound.
  std::vector<FileProblem> problems;
  // Which keys the file gives (in the order of kParameterKeys).
  std::array<bool, kParameterKeyCount> present{};
  std::size_t section_line = 0;  // of its section; 0 when it has none
  // There are problems, and every one is keys the file lacks: a partial file, sound in what it
  // has.
  bool OnlyKeysMissing() const;
};
// Reads a parameter file by the INI reader's line rules, but refuses what the reader would
// default or the editor clamp: a missing section or key, a key the section does not know, a key
// given twice, text after a section's name, a value that is not a whole number in its range.
// IniFileError when the file cannot be read.
StrictParameterFile ReadStrictParameterFile(const std::string& path);

// A parameter file as a write takes it: every key, or with `partial` the keys the file gives
// (missing keys are then no problem, a file with none is). What program, its --partial and the
// assembly line's joints all read.
struct ParameterFileWrite {
  std::vector<FileProblem> problems;    // each refuses the file; nothing is written then
  std::vector<ParameterEntry> entries;  // what to write, in key order, when there is no problem
  // Refused only for the keys it lacks: a partial write would take it.
  bool only_keys_missing = false;
};
// IniFileError when the file cannot be read.
ParameterFileWrite ReadParameterFileForWrite(const std::string& path, bool partial);

// What reading the file as the window does changes: one line a key it defaulted or clamped.
std::vector<std::string> LenientChanges(const IniFile& ini, const ParameterValues& taken);

// A value typed for a live command or the offset: "NAME VALUE is outside MIN..MAX" (for the
// position also the steps of 10 and the nearest positions); none when the device takes it.
std::optional<std::string> PositionProblem(std::int32_t position);
std::optional<std::string> RangeProblem(const char* name, std::int32_t value, ValueRange range);

}  // namespace tunedeck
