/*
 * Stores parameter blocks as timestamped INI files, reads and lists them, and describes how two
 * blocks differ. WriteSnapshot builds the text in memory, writes it to a temporary file in the
 * same folder, syncs it and then links it to its final name. That name begins with a fixed-width
 * UTC time, so ListSnapshots gets newest-first order by sorting names, and it parses the files
 * through ReadSnapshot. Failures come back as text in the results. DescribeChanges works on blocks
 * alone, and its result feeds ChangeLines and ChangeSummary.
 */
#include "core/history/snapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

namespace fs = std::filesystem;
using Micros = std::chrono::microseconds;

constexpr std::string_view kVxp = ".VXP";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// An empty folder stays empty and does not become "/", which would be the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

// Seconds and microseconds of a time, the microseconds always 0..999999.
struct SplitTime {
  std::time_t seconds;
  long micros;
};

SplitTime Split(SnapshotClock::time_point time) {
  const std::int64_t us = std::chrono::duration_cast<Micros>(time.time_since_epoch()).count();
  std::int64_t seconds = us / 1000000;
  std::int64_t rest = us % 1000000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder: -1
  // microsecond splits into 0 and -1, which becomes second -1 plus 999999 microseconds.
  if (rest < 0) {
    rest += 1000000;
    seconds -= 1;
  }
  return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

// The layout gets six ints (year to second) and then a long, so a layout must use them in that
// order and with those types. The time is UTC, which keeps names in order across time zone and
// daylight saving changes.
std::string FormatTime(SnapshotClock::time_point time, const char* layout) {
  const SplitTime t = Split(time);
  std::tm tm{};
  // gmtime_r fails when the year does not fit an int; the fixed text then stands in for the time.
  if (::gmtime_r(&t.seconds, &tm) == nullptr) {
    return "0000-00-00T00:00:00.000000Z";
  }
  char text[64];
  std::snprintf(text, sizeof text, layout, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, t.micros);
  return text;
}

// The operation as it may appear in a file name.
std::string NamePart(std::string_view operation) {
  // Letters, digits, underscore and hyphen stay and every other byte becomes an underscore, so
  // "write all" gives "write_all" and a slash cannot lead into another folder. The cut at 40 bytes
  // keeps the name short; the full operation is stored inside the file.
  std::string out;
  for (char c : operation.substr(0, 40)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    out += plain ? c : '_';
  }
  return out;
}

// ID 3 and operation "write" give a name like "20261216T074512.123456Z-id03-write.VXP". Each part
// of the time has leading zeros, so sorting by name is sorting by time, and ListSnapshots depends
// on that.
std::string SnapshotFileName(SnapshotClock::time_point time, std::int32_t id,
                             std::string_view operation) {
  char id_part[16];
  std::snprintf(id_part, sizeof id_part, "-id%02d-", static_cast<int>(id));
  return FormatTime(time, "%04d%02d%02dT%02d%02d%02d.%06ldZ") + id_part + NamePart(operation) +
         std::string(kVxp);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string Hex2(std::uint8_t b) {
  // The high four bits come first: 0xA7 gives index 10 and then 7, so "A7".
  return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

std::string SaveError(std::string_view why) {
  return "Cannot save the snapshot: " + std::string(why);
}

}  // namespace

std::string DefaultSnapshotFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative XDG path is invalid by the base-directory rules and is ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    return WithSlash(xdg) + "tunedeck/snapshots/";
  }
  const char* home = std::getenv("HOME");
  // The empty result is a signal that WriteSnapshot turns into its message about the missing
  // folder.
  if (home == nullptr || home[0] == '\0') {
    return {};
  }
  return WithSlash(home) + ".local/state/tunedeck/snapshots/";
}

std::string FormatSnapshotTime(SnapshotClock::time_point time) {
  return FormatTime(time, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ");
}

std::optional<SnapshotClock::time_point> ParseSnapshotTime(std::string_view text) {
  // Exactly YYYY-MM-DDTHH:MM:SS.ffffffZ: check the shape first, then the fields.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    if (!ok) {
      return std::nullopt;
    }
  }
  // Reads n digits as a decimal number. It needs no checks of its own because the shape test has
  // already proved that these positions hold digits.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  const int micros = number(20, 6);
  // timegm rewrites its argument into normal form, so the fields as read must be kept for the
  // comparison.
  const std::tm asked = tm;
  const std::time_t seconds = ::timegm(&tm);
  // timegm folds 31 February into March; such a date is not one we wrote.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  // The clock counts nanoseconds in 64 bits, from 1677 to 2262: a time outside would overflow.
  constexpr std::int64_t kClockMicros =
      std::chrono::duration_cast<Micros>(SnapshotClock::duration::max()).count();
  // The microseconds are taken off before dividing so that the sum of both parts still fits. The
  // limit is 9223372036 seconds with no microseconds, but 9223372035 with 999999. The lower bound
  // needs no such step, because adding microseconds only moves the time up.
  if (seconds < -(kClockMicros / 1000000) || seconds > (kClockMicros - micros) / 1000000) {
    return std::nullopt;
  }
  return SnapshotClock::time_point(
      std::chrono::duration_cast<SnapshotClock::duration>(std::chrono::seconds(seconds)) +
      std::chrono::duration_cast<SnapshotClock::duration>(Micros(micros)));
}

namespace {

// Hidden, so a listing never takes it for a snapshot; the writer's process ID in the name tells
// a dead writer's leftover from a write in progress.
constexpr const char* kTempPrefix = ".snapshot-";

// Removes temporary files whose writer is gone, and the empty files an earlier version left as
// name claims when killed mid-write (older than a minute, so no write in progress is touched).
void SweepDeadWriters(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    if (name.starts_with(kTempPrefix)) {
      // strtol stops at the hyphen after the digits, so ".snapshot-4242-ab12Cd" gives 4242.
      const long pid =
          std::strtol(name.c_str() + std::char_traits<char>::length(kTempPrefix), nullptr, 10);
      // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
      // that it is gone, since EPERM means it runs under another user. Zero and negative numbers
      // are excluded because kill would take them as process groups.
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        fs::remove(it->path(), entry_ec);
      }
    } else if (EndsWith(name, kVxp) && it->is_regular_file(entry_ec) &&
               it->file_size(entry_ec) == 0 && !entry_ec) {
      const auto age = fs::file_time_type::clock::now() - it->last_write_time(entry_ec);
      if (!entry_ec && age > std::chrono::minutes(1)) {
        fs::remove(it->path(), entry_ec);
      }
    }
  }
}

}  // namespace

// Returns the path with an empty error, or an empty path with the reason. The arguments are
// checked before anything touches the disk, and failures after the temporary file exists go
// through the fail helper, which removes it.
SnapshotWrite WriteSnapshot(const std::string& folder, const SnapshotRecord& record) {
  if (folder.empty()) {
    return {{}, SaveError("no folder for it (neither XDG_STATE_HOME nor HOME is set)")};
  }
  if (record.id < 0 || record.id > kMaxId) {
    return {{}, SaveError("ID " + std::to_string(record.id) + " is not 0..31")};
  }
  if (record.operation.empty()) {
    return {{}, SaveError("no operation named")};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) {
    return {{},
            SaveError("cannot create the folder \"" + folder + "\"" +
                      (ec ? ": " + ec.message() : std::string()))};
  }

  SweepDeadWriters(folder);
  // The whole file goes into a hidden temporary file of this process first, then is linked to
  // a free name: a name is taken only by a complete snapshot, and link never replaces one. A
  // taken name moves the time on by a microsecond: the order stays the order of the writes.
  std::string temp =
      (fs::path(folder) / (kTempPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkostemp replaces the X characters inside the string, so temp holds the real name only after
  // this call. The file must be in the target folder because a hard link cannot cross file
  // systems.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return {{},
            SaveError("cannot create a file in \"" + folder +
                      "\": " + std::error_code(errno, std::generic_category()).message())};
  }
  // Names and the Time entry carry microseconds, so finer digits are dropped once here and both
  // show the same value.
  SnapshotClock::time_point time = std::chrono::floor<Micros>(record.time);
  const auto fail = [&](const std::string& why) {
    ::unlink(temp.c_str());
    return SnapshotWrite{{}, SaveError(why)};
  };
  std::string text;
  try {
    IniFile ini(temp);
    // Only the decoded parameter entries are clamped. The Block entry below takes the bytes as
    // given, and ReadSnapshot restores the record from that entry, so clamping does not alter the
    // saved block.
    WriteParameterFile(ini, ClampToEditorRanges(DecodeParameterValues(record.block)));
    ini.WriteString(kSnapshotSection, "Time", FormatSnapshotTime(time));
    ini.WriteString(kSnapshotSection, "Port", record.port);
    ini.WriteInteger(kSnapshotSection, "ID", record.id);
    ini.WriteString(kSnapshotSection, "Operation", record.operation);
    ini.WriteString(kSnapshotSection, "Block", BlockToHex(record.block));
    ini.WriteString(kSnapshotSection, "Written", BlockToHex(record.written));
    text = ini.Text();
  } catch (const std::exception& e) {
    ::close(fd);
    return fail(e.what());
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write may accept only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is repeated, while a result of zero counts as a failure so that the loop
    // cannot spin forever.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail("cannot write \"" + temp +
                  "\": " + std::error_code(err, std::generic_category()).message());
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the file gets its final name, so a crash does not leave a finished
  // name on unwritten content. close is tested too, because some file systems report a write error
  // only there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return fail("cannot write \"" + temp +
                "\": " + std::error_code(errno, std::generic_category()).message());
  }
  std::string path;
  for (int attempt = 0;; ++attempt) {
    path = (fs::path(folder) / SnapshotFileName(time, record.id, record.operation)).string();
    if (::link(temp.c_str(), path.c_str()) == 0) {
      break;
    }
    // Only a taken name is worth another try. After the first name up to 1000 more are tried, so
    // the recorded time moves by at most one millisecond.
    if (errno != EEXIST || attempt >= 1000) {
      return fail("cannot create \"" + path +
                  "\": " + std::error_code(errno, std::generic_category()).message());
    }
    // The Time inside must name the same microsecond as the file.
    time += Micros(1);
    try {
      IniFile ini(temp);
      ini.WriteString(kSnapshotSection, "Time", FormatSnapshotTime(time));
      ini.UpdateFile();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  ::unlink(temp.c_str());
  return {path, {}};
}

// Yields either a record or an error, never both. Exceptions from the INI object are turned into
// error text, so one damaged file cannot stop ListSnapshots.
SnapshotRead ReadSnapshot(const std::string& path) {
  auto fail = [&](const std::string& why) { return SnapshotRead{std::nullopt, path + ": " + why}; };
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return fail("no such file");
  }
  try {
    const IniFile ini(path);
    if (!ini.SectionExists(kSnapshotSection)) {
      return fail("not a snapshot (no [" + std::string(kSnapshotSection) + "] section)");
    }
    auto text = [&](std::string_view key) { return ini.ReadString(kSnapshotSection, key, ""); };
    SnapshotRecord r;
    const std::optional<SnapshotClock::time_point> time = ParseSnapshotTime(text("Time"));
    if (!time) {
      return fail("Time \"" + text("Time") + "\" is not a time like 2026-12-16T07:45:12.123456Z");
    }
    r.time = *time;
    r.port = text("Port");
    // The fallback of -1 lies outside the accepted range, so an ID that cannot be parsed fails the
    // check below and is not taken for ID 0.
    r.id = ParseNumber(text("ID"), -1);
    if (r.id < 0 || r.id > kMaxId) {
      return fail("ID \"" + text("ID") + "\" is not 0..31");
    }
    r.operation = text("Operation");
    if (r.operation.empty()) {
      return fail("no Operation");
    }
    // Both blocks go through the same decoding and the same message; the pointers say which member
    // of the record receives the bytes.
    for (auto [key, target] : {std::pair{"Block", &r.block}, std::pair{"Written", &r.written}}) {
      const std::optional<ParameterBlock> block = BlockFromHex(text(key));
      if (!block) {
        return fail(std::string(key) + " is not " + std::to_string(kBlockSize) + " bytes in hex (" +
                    std::to_string(2 * kBlockSize) + " digits)");
      }
      *target = *block;
    }
    return {r, {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

// The ID filter uses the record's content, not the file name, so files are opened before they can
// be ruled out. The limit counts only matching snapshots, and zero means no limit. A missing
// folder gives an empty list without an error, since nothing has been saved yet.
SnapshotList ListSnapshots(const std::string& folder, std::optional<std::int32_t> id,
                           std::size_t limit) {
  SnapshotList list;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return list;
  }
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden files are the INI object's temporary files, never snapshots.
    std::error_code entry_ec;  // one odd entry must not end the listing
    if (name.front() != '.' && EndsWith(name, kVxp) && it->is_regular_file(entry_ec)) {
      names.push_back(name);
    }
  }
  if (ec) {
    list.error = "Cannot list the snapshots in \"" + folder + "\": " + ec.message();
    return list;
  }
  // The names begin with the time, so the newest sorts last.
  std::sort(names.rbegin(), names.rend());
  for (const std::string& name : names) {
    // Older files are not opened once the limit is reached, so problems in them do not show up in
    // the list.
    if (limit != 0 && list.snapshots.size() >= limit) {
      break;
    }
    std::string path = (fs::path(folder) / name).string();
    SnapshotRead read = ReadSnapshot(path);
    if (!read.record) {
      list.problems.push_back(read.error);
    } else if (!id || read.record->id == *id) {
      list.snapshots.push_back({std::move(path), std::move(*read.record)});
    }
  }
  return list;
}

// Compares the blocks twice, as decoded parameters and as raw bytes. A changed parameter can
// therefore appear in both lists, and a byte that affects no decoded value still shows up in the
// second.
BlockChanges DescribeChanges(const ParameterBlock& before, const ParameterBlock& after) {
  BlockChanges changes;
  const ParameterValues a = DecodeParameterValues(before);
  const ParameterValues b = DecodeParameterValues(after);
  for (const ParameterKeyInfo& info : kParameterKeys) {
    const std::int32_t va = ParameterEntryValue(a, info.key);
    const std::int32_t vb = ParameterEntryValue(b, info.key);
    if (va != vb) {
      changes.parameters.push_back({std::string(info.name), va, vb});
    }
  }
  // The offset is compared outside the loop over the key table and is reported under a fixed name.
  if (a.offset != b.offset) {
    changes.parameters.push_back({"OFFSET", a.offset, b.offset});
  }
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    if (before[i] != after[i]) {
      changes.bytes.push_back({i, before[i], after[i]});
    }
  }
  return changes;
}

// Parameters come first in decimal, then bytes in hex: byte 5 going from 10 to 255 reads "byte 5:
// 0A -> FF".
std::vector<std::string> ChangeLines(const BlockChanges& changes) {
  std::vector<std::string> lines;
  for (const ParameterChange& p : changes.parameters) {
    lines.push_back(ParameterLabel(p.name) + " " + std::to_string(p.before) + " -> " +
                    std::to_string(p.after));
  }
  for (const ByteChange& c : changes.bytes) {
    lines.push_back("byte " + std::to_string(c.index) + ": " + Hex2(c.before) + " -> " +
                    Hex2(c.after));
  }
  return lines;
}

std::string ChangeSummary(const BlockChanges& changes) {
  if (changes.Empty()) {
    return "no change";
  }
  std::string out;
  // Parameter changes hide the byte list, since those bytes usually express the same change. Byte
  // positions appear only when no parameter differs, as in "bytes 3, 7 only".
  if (!changes.parameters.empty()) {
    for (const ParameterChange& p : changes.parameters) {
      out += (out.empty() ? "" : ", ") + ParameterLabel(p.name) + " " + std::to_string(p.before) +
             " -> " + std::to_string(p.after);
    }
    return out;
  }
  out = changes.bytes.size() == 1 ? "byte " : "bytes ";
  for (std::size_t i = 0; i < changes.bytes.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(changes.bytes[i].index);
  }
  return out + " only";
}

}  // namespace tunedeck
