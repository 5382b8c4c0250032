#pragma once
// The INI file object: holds a whole INI text file in memory.
//
// PUBLIC API CONTRACT (other layers code against these declarations; keep them).
//
// Reading: every line is trimmed (blanks and control bytes up to 0x20 at both ends); empty lines
// and lines beginning with ";" are skipped; "[name]" starts a section (name trimmed); lines
// before the first section are skipped; in a key line the blanks around the first "=" are
// removed. A UTF-8 byte-order mark at the start of the file is ignored. Lines end in CR LF, LF
// or CR alone. Section and key names compare without regard to ASCII letter case.
// A section that appears twice is merged into its first appearance; of two equal keys the
// first one counts, for reading and for writing. Lines without "=" inside a section are kept
// (and written back) but never match a key.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck {

// Raised when a file cannot be read (exists but unreadable) or a flush cannot write it.
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The number rule shared by every edit box and the INI reader: leading blanks, an optional
// sign, then decimal digits, or hexadecimal after "$", "x", "X", "0x" or "0X"; nothing after
// the digits; within the signed 32-bit range. Anything else gives `fallback`.
std::int32_t ParseNumber(std::string_view text, std::int32_t fallback);

// Writes `text` as the whole of the file `path` the way IniFile::UpdateFile does (a temporary
// file beside it renamed over it; in place only where that cannot be), for files whose text is
// made elsewhere. Throws IniFileError.
void WriteFileAtomically(const std::string& path, const std::string& text);

class IniFile {
 public:
  // Files above this size are refused (IniFileError) instead of being read into memory.
  static constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;

  // Reads `path` if it exists; does not create it. Throws IniFileError when the file exists
  // but cannot be read (a directory, no permission, not a regular file, too large).
  // A missing file, or a path below a missing folder, gives an empty object.
  explicit IniFile(std::string path);

  const std::string& FileName() const;

  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> Sections() const;

  // Writes replace the key's line in place (with the key spelt as given) or append it at the
  // end of its section; a missing section is added at the end. Names holding CR or LF, keys
  // holding "=", and values holding CR or LF would not read back: std::invalid_argument.
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Drops every section.
  void Clear();
  // Rewrites the whole file (a temporary file beside it, renamed over it). A file that may not
  // be written is refused; where no temporary file can be made beside it, or the rename would
  // change its owner, the file is rewritten in place. Temporary files an earlier, killed flush
  // left behind are removed. Throws IniFileError.
  void UpdateFile();
  // The same, reporting failure as false instead of throwing.
  bool TryUpdateFile() noexcept;

  // The text a flush writes: each section as "[name]", its lines, then an empty line; CR LF.
  std::string Text() const;

 private:
  struct Line {
    std::string key;  // empty with has_key false for a line without "="
    std::string value;
    bool has_key = true;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  void Parse(std::string_view text);
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);

  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace tunedeck
