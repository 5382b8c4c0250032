/*
 * Cuts INI text into trimmed lines and tells comments, section lines and key lines apart. A caller
 * takes lines from IniLineReader::Next until none is left, or all at once from SplitIniLines, and
 * hands each line's text to the classifiers, which look at its first and last bytes and so need it
 * already trimmed. The results are views into the caller's buffer; only IniNameKey makes a copy of
 * the characters.
 */
#include "core/ini/ini_lines.h"

namespace tunedeck {

namespace {

// The platform's trim: blanks and every control byte (NUL included) count as space.
bool IsTrimmed(char c) {
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
  // trim UTF-8 letters off the ends.
  return static_cast<unsigned char>(c) <= 0x20;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

IniLineReader::IniLineReader(std::string_view text) : text_(text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text_.starts_with(kBom)) {
    pos_ = kBom.size();
  }
}

std::optional<IniLine> IniLineReader::Next() {
  if (pos_ >= text_.size()) {
    return std::nullopt;
  }
  const std::size_t begin = pos_;
  std::size_t stop = text_.find_first_of("\r\n", begin);
  if (stop == std::string_view::npos) {
    stop = pos_ = text_.size();
  } else if (text_[stop] == '\r' && stop + 1 < text_.size() && text_[stop + 1] == '\n') {
    // CR LF is stepped over as one line end, or the LF would count as an extra empty line and
    // shift the numbers: in "a\r\nb" stop is 1 and pos_ becomes 3.
    pos_ = stop + 2;
  } else {
    pos_ = stop + 1;
  }
  // The offsets cover the untrimmed line with its line end, so each line begins where the one
  // before ended.
  return IniLine{++number_, begin, pos_, TrimIni(text_.substr(begin, stop - begin))};
}

std::vector<IniLine> SplitIniLines(std::string_view text) {
  std::vector<IniLine> lines;
  IniLineReader reader(text);
  while (std::optional<IniLine> line = reader.Next()) {
    lines.push_back(*line);
  }
  return lines;
}

std::string_view TrimIni(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsTrimmed(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsIniComment(std::string_view line) {
  return !line.empty() && line.front() == ';';
}

bool IsBlankOrIniComment(std::string_view line) {
  return line.empty() || line.front() == ';';
}

std::optional<std::string_view> IniSectionName(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
    return std::nullopt;
  }
  return TrimIni(line.substr(1, line.size() - 2));
}

std::optional<IniKeyLine> SplitIniKeyLine(std::string_view line, ValueNotes notes) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view value = line.substr(eq + 1);
  return IniKeyLine{TrimIni(line.substr(0, eq)),
                    notes == ValueNotes::kCut ? CutValueNote(value) : TrimIni(value)};
}

std::string_view CutValueNote(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A ";" inside a word stays text: "5 ;x" gives "5", but "a;b" is kept whole.
    if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return TrimIni(value.substr(0, i));
    }
  }
  return TrimIni(value);
}

bool SameIniName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

bool StartsWithIniName(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && SameIniName(text.substr(0, head.size()), head);
}

std::string IniNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    c = AsciiLower(c);
  }
  return key;
}

}  // namespace tunedeck
