#include "core/ini/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "core/ini/ini_lines.h"

namespace tunedeck {

namespace {

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

std::string ErrorText(const char* what, const std::string& path, int error) {
  std::string text = what;
  text += " \"";
  text += path;
  text += "\": ";
  text += std::error_code(error, std::generic_category()).message();
  return text;
}

[[noreturn]] void ThrowRead(const std::string& path, int error) {
  throw IniFileError(ErrorText("Cannot read the file", path, error));
}

[[noreturn]] void ThrowWrite(const std::string& path, int error) {
  throw IniFileError(ErrorText("Cannot write the file", path, error));
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Writes all of `data`, retrying short writes and interrupted calls.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes the descriptor on every path out of the reader.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::atomic<unsigned> temp_counter{0};

}  // namespace

// The platform's string-to-integer rule: only spaces may lead; a hexadecimal value is a
// magnitude like a decimal one, so "$FFFFFFFF" is out of range rather than -1.
std::int32_t ParseNumber(std::string_view text, std::int32_t fallback) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == n) {
    return fallback;
  }
  const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : std::int64_t{INT32_MAX};
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) {
      return fallback;
    }
    magnitude = magnitude * base + d;
    if (magnitude > limit) {
      return fallback;
    }
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  // Non-blocking so that a FIFO given as the name is refused below instead of hanging here.
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return;  // no such file: an empty object, nothing created
    }
    ThrowRead(path_, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    ThrowRead(path_, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    ThrowRead(path_, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    throw IniFileError("Cannot read the file \"" + path_ + "\": not a regular file");
  }
  std::string text;
  std::string too_large = "Cannot read the file \"" + path_ + "\": larger than " +
                          std::to_string(kMaxFileSize) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    throw IniFileError(too_large);
  }
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowRead(path_, errno);
    }
    if (got == 0) {
      break;
    }
    if (text.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
      throw IniFileError(too_large);  // grew while we read it
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  Parse(text);
}

void IniFile::Parse(std::string_view text) {
  Section* current = nullptr;
  IniLineReader reader(text);
  while (const std::optional<IniLine> read = reader.Next()) {
    const std::string_view line = read->text;
    if (IsBlankOrIniComment(line)) {
      continue;
    }
    if (const std::optional<std::string_view> name = IniSectionName(line)) {
      current = FindSection(*name);  // a repeated section continues the first one
      if (current == nullptr) {
        sections_.push_back(Section{std::string(*name), {}});
        current = &sections_.back();
      }
      continue;
    }
    if (current == nullptr) {
      continue;  // before the first section
    }
    if (const std::optional<IniKeyLine> pair = SplitIniKeyLine(line)) {
      current->lines.push_back(Line{std::string(pair->key), std::string(pair->value), true});
    } else {
      current->lines.push_back(Line{std::string(), std::string(line), false});
    }
  }
}

const std::string& IniFile::FileName() const {
  return path_;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (SameIniName(s.name, name)) {
      return &s;
    }
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines) {
      if (line.has_key && SameIniName(line.key, key)) {
        return line.value;
      }
    }
  }
  return std::string(default_value);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t default_value) const {
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines) {
      if (line.has_key && SameIniName(line.key, key)) {
        return ParseNumber(line.value, default_value);
      }
    }
  }
  return default_value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) {
    names.push_back(s.name);
  }
  return names;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      key.find('=') != std::string_view::npos || (!key.empty() && key.front() == ';')) {
    throw std::invalid_argument("IniFile: name or value cannot be stored in an INI line");
  }
  Section* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& line : s->lines) {
    if (line.has_key && SameIniName(line.key, key)) {
      line.key = key;
      line.value = value;
      return;
    }
  }
  s->lines.push_back(Line{std::string(key), std::string(value), true});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::Clear() {
  sections_.clear();
}

std::string IniFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    out += '[';
    out += s.name;
    out += "]\r\n";
    for (const Line& line : s.lines) {
      if (line.has_key) {
        out += line.key;
        out += '=';
      }
      out += line.value;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

namespace {

// "." + the target's name (shortened to stay within the name limit) + ".tmp-": every temporary
// file of one target begins so; the process id and a counter follow.
std::string TempPrefix(const std::string& base) {
  return "." + base.substr(0, 200) + ".tmp-";
}

// Temporary files of the target that a flush killed half way left behind: their process is
// gone (or the file is older than any flush takes). Best effort; a flush in progress in a live
// process keeps its file.
void RemoveStaleTemps(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos ||
        rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos ||
        rest.substr(dash + 1).find_first_not_of("0123456789") != std::string_view::npos ||
        dash > 9) {
      continue;  // not a name this object makes
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    const std::string path = folder + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const bool owner_gone = pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (owner_gone || now - st.st_mtime > 3600) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(dir);
}

// Rewrites `target` in place: write from the start, cut what is left of the old text, sync.
// Used where no temporary file can be made beside it, or where the rename would change the
// file's owner.
void WriteInPlace(const std::string& path, const std::string& target, const std::string& text) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    ThrowWrite(path, errno);
  }
  int error = 0;
  if (!WriteAll(fd, text) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 ||
      ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    ThrowWrite(path, error);
  }
}

}  // namespace

void IniFile::UpdateFile() {
  WriteFileAtomically(path_, Text());
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  // Replace the file a symbolic link points at, not the link itself.
  std::string target = path;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = TempPrefix(base);

  // A file that may not be written is not replaced behind its back by a rename.
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISREG(old.st_mode) && ::access(target.c_str(), W_OK) != 0) {
    ThrowWrite(path, errno);
  }
  RemoveStaleTemps(folder, prefix);

  // The new text goes into a fresh file beside the target and is renamed over it only once
  // it is complete on disk, so a failed flush leaves the old file as it was.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + prefix + std::to_string(::getpid()) + "-" +
           std::to_string(temp_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    const int error = errno;
    // No file can be made in the folder, but the target itself may be writable.
    if (exists && S_ISREG(old.st_mode) && (error == EACCES || error == EPERM)) {
      WriteInPlace(path, target, text);
      return;
    }
    ThrowWrite(path, error);
  }
  if (exists && S_ISREG(old.st_mode)) {
    // The new file takes the old one's owner and permissions. Where the owner cannot be kept
    // (a file of another user that this one may write), the file is rewritten in place.
    const bool same_owner = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                            (old.st_uid == ::geteuid() && old.st_gid == ::getegid());
    ::fchmod(fd, old.st_mode & 07777);
    if (!same_owner) {
      ::close(fd);
      ::unlink(temp.c_str());
      WriteInPlace(path, target, text);
      return;
    }
  }
  int error = 0;
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    ThrowWrite(path, error);
  }
  // Make the rename itself durable; a failure here no longer endangers either file.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool IniFile::TryUpdateFile() noexcept {
  try {
    UpdateFile();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tunedeck
