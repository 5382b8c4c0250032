#pragma once
// The line rules every INI-style reader shares: the INI file object, the strict parameter file,
// the robot profile and the motion file. Each reader decides what a line means to it; how text
// falls into lines, what is trimmed, what is a comment, a section or a key line, and how names
// compare are decided here once, so the files a user writes for one read alike in the others.
//
// - Lines end in CR LF, LF or CR alone; a last line without a line end is a line. A UTF-8
//   byte-order mark at the very start of the text is no part of the first line. Lines are
//   numbered from 1, empty ones included.
// - Trimming drops blanks and every control byte (0x00..0x20) at both ends; bytes from 0x80 up
//   are text. A tab is a blank like any other.
// - A comment line is a trimmed line beginning with ";". "#" starts no comment: "#x=1" is a key.
// - A section line is a trimmed line "[...]"; its name is everything between the first "[" and
//   the last "]", trimmed ("[ Joint.arm ]" names "Joint.arm", "[a]b]" names "a]b").
// - A key line holds "=": the key is the text before the first "=", the value the text after
//   it, both trimmed; either may be empty. Whether a line is a key line is asked only of lines
//   that are neither comments nor sections.
// - Names (sections and keys) compare without regard to ASCII letter case; other bytes compare
//   as they are.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck {

struct IniLine {
  int number = 0;         // from 1
  std::size_t begin = 0;  // offset of its first byte in the text given
  std::size_t end = 0;    // offset past its line end
  std::string_view text;  // trimmed, without its line end
};

// Goes through a text line by line without holding them all: a reader may be given a large
// file. The text must outlive the reader and the lines it gives.
class IniLineReader {
 public:
  explicit IniLineReader(std::string_view text);
  // The next line; none after the last.
  std::optional<IniLine> Next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// Every line of `text`, for a reader that edits the text around them (small files only).
std::vector<IniLine> SplitIniLines(std::string_view text);

std::string_view TrimIni(std::string_view text);

// A trimmed line beginning with ";".
bool IsIniComment(std::string_view line);
// An empty line or a comment line: what carries nothing.
bool IsBlankOrIniComment(std::string_view line);

// The section a trimmed line starts; none when it is no section line.
std::optional<std::string_view> IniSectionName(std::string_view line);

// How a key line's value treats ";": as text (the INI object and the parameter files, whose
// values the window reads as they are) or as the start of a note (profiles and motion files,
// whose examples carry notes after their values).
enum class ValueNotes { kText, kCut };

struct IniKeyLine {
  std::string_view key;
  std::string_view value;
};
// The key and value of a trimmed line holding "="; none without one.
std::optional<IniKeyLine> SplitIniKeyLine(std::string_view line,
                                          ValueNotes notes = ValueNotes::kText);

// `value` up to a note: a ";" at its start or after a blank or tab begins one. Trimmed.
std::string_view CutValueNote(std::string_view value);

bool SameIniName(std::string_view a, std::string_view b);
bool StartsWithIniName(std::string_view text, std::string_view head);
// The name in ASCII lower case: a key for maps that must find a name however it is spelt.
std::string IniNameKey(std::string_view name);

}  // namespace tunedeck
