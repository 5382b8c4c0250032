/*
 * Saves the parameter blocks of a bus's servos in an INI file, and puts them back or compares them
 * with the devices. Writing and reading mirror each other: both derive the readable parameters
 * from the block through StoredValues, so the reader can demand exact agreement with what the
 * writer would have put there. Work on the bus starts with ScanBus, set up by ProbeOptions, and
 * its findings decide what happens to each ID. A restore then runs one read-modify-write per servo
 * and lets EndBlockWrite give the verdict. No state is kept between calls.
 */
#include "core/chain/backup.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

#ifndef TUNEDECK_VERSION
// Stands in when the build defines no version, so backups from such a build record "tunedeck 0".
#define TUNEDECK_VERSION "0"
#endif

namespace tunedeck {

namespace {

constexpr std::string_view kServoPrefix = "Servo.";

// Decoded values are clamped both when a backup is written and when it is checked. A block whose
// raw value lies outside an editor range therefore still agrees with its own file, while Block
// keeps the raw bytes. Changing this on one side alone would make good backups fail the agreement
// check.
ParameterValues StoredValues(const ParameterBlock& block) {
  return ClampToEditorRanges(DecodeParameterValues(block));
}

// "Servo.N" with N a plain 0..31 (either case of the prefix, as every INI name).
std::optional<std::int32_t> ServoSectionId(std::string_view name) {
  // The bare prefix has no digits to parse, and a shorter name would be indexed past its end by
  // the loop below.
  if (name.size() <= kServoPrefix.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kServoPrefix.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 7F can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(kServoPrefix[i]))) {
      return std::nullopt;
    }
  }
  const std::string_view digits = name.substr(kServoPrefix.size());
  std::int32_t id = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one number in one spelling: "Servo.7x" stops before the end, "Servo.-1"
  // and "Servo.32" are out of range, "Servo.07" has a leading zero. "Servo.0" passes, as the zero
  // test needs more than one digit.
  if (ec != std::errc() || end != digits.data() + digits.size() || id < 0 || id > kMaxId ||
      (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  return id;
}

// Looks at the prefix alone, so ReadBackup can tell a section of another kind, which it skips,
// from one like "Servo.99", which it must refuse. The size test comes first because std::equal
// would otherwise read past a short name.
bool IsServoSectionName(std::string_view name) {
  return name.size() >= kServoPrefix.size() &&
         std::equal(kServoPrefix.begin(), kServoPrefix.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

ScanOptions ProbeOptions(std::vector<std::int32_t> ids, std::chrono::microseconds wait,
                         bool blocks) {
  ScanOptions options;
  options.ids = std::move(ids);
  options.answer_wait = wait;
  options.blocks = blocks;
  return options;
}

}  // namespace

// A linear search that returns a pointer into servos, valid until that vector changes or the
// backup goes away. Null means the ID is not in the backup, which DiffBackup uses as its
// membership test.
const BackupServo* RobotBackup::Find(std::int32_t id) const {
  for (const BackupServo& s : servos) {
    if (s.id == id) {
      return &s;
    }
  }
  return nullptr;
}

std::string ToolVersion() {
  return TUNEDECK_VERSION;
}

// The counterpart of ServoSectionId: 7 gives "Servo.7", without padding, since a leading zero
// would be refused on reading.
std::string BackupServoSection(std::int32_t id) {
  return std::string(kServoPrefix) + std::to_string(id);
}

std::string WriteBackup(const std::string& path, const RobotBackup& backup) {
  try {
    IniFile ini(path);
    // The constructor loads what the path already holds. Without Clear, sections of servos from an
    // older backup would stay beside the new ones and be read as part of this robot.
    ini.Clear();
    ini.WriteString(kBackupSection, "Time", FormatSnapshotTime(backup.time));
    ini.WriteString(kBackupSection, "Port", backup.port);
    ini.WriteString(kBackupSection, "Tool", "tunedeck " + backup.tool_version);
    for (const BackupServo& servo : backup.servos) {
      const std::string section = BackupServoSection(servo.id);
      // The readable entries are computed from the block here and never taken from elsewhere,
      // which is what lets ReadBackup treat a disagreement as an edit.
      const ParameterValues values = StoredValues(servo.block);
      for (const ParameterKeyInfo& info : kParameterKeys) {
        ini.WriteInteger(section, info.name, ParameterEntryValue(values, info.key));
      }
      ini.WriteInteger(section, "Offset", BlockOffset(servo.block));
      ini.WriteString(section, "Block", BlockToHex(servo.block));
    }
    ini.UpdateFile();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

BackupRead ReadBackup(const std::string& path) {
  const auto fail = [&](const std::string& why) {
    return BackupRead{std::nullopt, path + ": " + why};
  };
  std::error_code ec;
  // The error_code overload is needed because this test stands outside the try block. A failure to
  // look the path up counts as a missing file too.
  if (!std::filesystem::exists(path, ec)) {
    return fail("no such file");
  }
  // The INI reader merges a section given twice; a servo given twice is an edit gone wrong,
  // so it is looked for in the raw lines, where its line can be named.
  {
    // Binary mode leaves any carriage return in the line, so the trimming below handles both line
    // endings alike.
    std::ifstream raw(path, std::ios::binary);
    std::map<std::int32_t, std::size_t> first_line;
    std::string line;
    for (std::size_t number = 1; std::getline(raw, line); ++number) {
      const auto begin = line.find_first_not_of(" \t\r");
      const auto end = line.find_last_not_of(" \t\r");
      // The npos test must come first, as a blank line has no character to index. A lone "[" fails
      // the last test, so past this point the closing bracket lies after the opening one and the
      // substr length cannot wrap.
      if (begin == std::string::npos || line[begin] != '[' || line[end] != ']') {
        continue;
      }
      std::string name = line.substr(begin + 1, end - begin - 1);
      // A name of blanks alone ends up empty: the first erase gets npos as its count and removes
      // everything, and the second then starts at npos + 1, which is 0.
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      // Compared by ID and not by text, so "[Servo.3]" and "[servo.3]" count as the same servo. A
      // bad number is passed over here and refused in the section loop below.
      const std::optional<std::int32_t> id =
          IsServoSectionName(name) ? ServoSectionId(name) : std::nullopt;
      if (!id) {
        continue;
      }
      const auto [at, fresh] = first_line.emplace(*id, number);
      if (!fresh) {
        return {std::nullopt, path + ":" + std::to_string(number) + ": [" + name +
                                  "] is given twice (first on line " + std::to_string(at->second) +
                                  ")"};
      }
    }
  }
  try {
    const IniFile ini(path);
    if (!ini.SectionExists(kBackupSection)) {
      return fail("not a robot backup (no [" + std::string(kBackupSection) + "] section)");
    }
    RobotBackup backup;
    const std::string time = ini.ReadString(kBackupSection, "Time", "");
    const std::optional<SnapshotClock::time_point> when = ParseSnapshotTime(time);
    if (!when) {
      return fail("[Backup] Time \"" + time + "\" is not a time like 2026-12-16T07:45:12.123456Z");
    }
    backup.time = *when;
    backup.port = ini.ReadString(kBackupSection, "Port", "");
    std::string tool = ini.ReadString(kBackupSection, "Tool", "");
    // An empty version is written as "tunedeck ", which reads back trimmed.
    if (tool == "tunedeck") {
      tool.clear();
    } else if (tool.rfind("tunedeck ", 0) == 0) {
      // 9 is the length of "tunedeck " with its space: "tunedeck 1.2" gives "1.2". Text without
      // that prefix is kept whole.
      tool.erase(0, 9);
    }
    backup.tool_version = tool;
    for (const std::string& name : ini.Sections()) {
      if (!IsServoSectionName(name)) {
        continue;
      }
      const std::optional<std::int32_t> id = ServoSectionId(name);
      if (!id) {
        return fail("[" + name + "] does not name an ID 0..31");
      }
      const std::string where = "[" + name + "] ";
      const std::optional<ParameterBlock> block = BlockFromHex(ini.ReadString(name, "Block", ""));
      if (!block) {
        return fail(where + "Block is not " + std::to_string(kBlockSize) + " bytes in hex (" +
                    std::to_string(2 * kBlockSize) + " digits)");
      }
      // The right length is not enough: 58 bytes may still include one like 1A. This comes before
      // the decoding, so StoredValues works on bytes of 00 to 0F.
      if (FirstNonDigitByte(*block)) {
        return fail(where + "Block has bytes above 0F, which no servo holds");
      }
      // The parameters are for people to read; one that disagrees with the block was edited.
      const ParameterValues values = StoredValues(*block);
      for (const ParameterKeyInfo& info : kParameterKeys) {
        const std::string text = ini.ReadString(name, info.name, "");
        // INT_MIN marks text that is no number. It lies far outside what a clamped parameter can
        // be, so a missing or garbled entry fails the same comparison as a wrong one.
        const std::int32_t value = ParseNumber(text, INT_MIN);
        const std::int32_t stored = ParameterEntryValue(values, info.key);
        if (value != stored) {
          return fail(where + std::string(info.name) + " = \"" + text +
                      "\" does not agree with its Block, which holds " + std::to_string(stored));
        }
      }
      const std::string offset = ini.ReadString(name, "Offset", "");
      if (ParseNumber(offset, INT_MIN) != BlockOffset(*block)) {
        return fail(where + "Offset = \"" + offset +
                    "\" does not agree with its Block, which holds " +
                    std::to_string(BlockOffset(*block)));
      }
      backup.servos.push_back({*id, *block});
    }
    if (backup.servos.empty()) {
      return fail("no [Servo.N] section: the backup holds no servo");
    }
    // Sections may stand in any order in the file; RobotBackup promises ascending IDs, and
    // RestoreBackup's order follows from it.
    std::sort(backup.servos.begin(), backup.servos.end(),
              [](const BackupServo& a, const BackupServo& b) { return a.id < b.id; });
    // After the sort equal IDs are neighbours, so comparing adjacent pairs is enough.
    for (std::size_t i = 1; i < backup.servos.size(); ++i) {
      if (backup.servos[i].id == backup.servos[i - 1].id) {
        return fail("ID " + std::to_string(backup.servos[i].id) + " has two sections");
      }
    }
    return {backup, {}};
  } catch (const std::exception& e) {
    return {std::nullopt, path + ": " + e.what()};
  }
}

// A cheap test of kind, not of content: a true answer still leaves ReadBackup free to refuse the
// file. The regular-file test runs first, so no IniFile is built for a directory or an absent
// path.
bool IsRobotBackup(const std::string& path) {
  try {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) &&
           IniFile(path).SectionExists(kBackupSection);
  } catch (const std::exception&) {
    return false;
  }
}

// One scan both finds the servos and reads their blocks. A line problem is not turned into an
// error here; it stays in take.scan for the caller to examine, beside whatever was read.
BackupTake TakeBackup(DeviceBus& bus, const std::vector<std::int32_t>& ids,
                      std::chrono::microseconds answer_wait) {
  BackupTake take;
  take.scan = ScanBus(bus, ProbeOptions(ids, answer_wait, true));
  // Taken after the scan, so the time marks when the reading ended.
  take.backup.time = SnapshotClock::now();
  take.backup.port = bus.Port();
  take.backup.tool_version = ToolVersion();
  for (const ScanFinding& f : take.scan.found) {
    if (f.block) {
      take.backup.servos.push_back({f.id, *f.block});
    } else {
      take.lost.push_back(f.id);
    }
  }
  std::sort(take.backup.servos.begin(), take.backup.servos.end(),
            [](const BackupServo& a, const BackupServo& b) { return a.id < b.id; });
  return take;
}

const char* ServoRestoreResultName(ServoRestoreResult result) {
  switch (result) {
    case ServoRestoreResult::kRestored:
      return "restored";
    case ServoRestoreResult::kSame:
      return "no difference";
    case ServoRestoreResult::kMissing:
      return "missing";
    case ServoRestoreResult::kShared:
      return "shared";
    case ServoRestoreResult::kReadFailed:
      return "read failed";
    case ServoRestoreResult::kRefused:
      return "refused";
    case ServoRestoreResult::kWriteFailed:
      return "write failed";
    case ServoRestoreResult::kVerifyFailed:
      return "verify failed";
  }
  return "?";
}

std::vector<ServoRestore> RestoreBackup(DeviceBus& bus, const RobotBackup& backup,
                                        const std::vector<std::int32_t>& only,
                                        const BlockWriteHook& hook) {
  // Pointers into backup.servos, which stays unchanged for the whole call. An ID in `only` that
  // the backup lacks gets no entry in the report.
  std::vector<const BackupServo*> wanted;
  std::vector<std::int32_t> ids;
  for (const BackupServo& s : backup.servos) {
    if (only.empty() || std::find(only.begin(), only.end(), s.id) != only.end()) {
      wanted.push_back(&s);
      ids.push_back(s.id);
    }
  }
  std::vector<ServoRestore> report;
  // Besides saving work, this keeps an empty ID list from reaching the scan, where it would mean
  // every ID.
  if (wanted.empty()) {
    return report;
  }
  // Which of them answer, and alone: a block goes only to an ID that one servo answers.
  const ScanResult present = ScanBus(bus, ProbeOptions(ids, kWholeTimeOut, false));
  // One report entry per wanted servo; a failure is recorded and the loop goes on to the next.
  for (const BackupServo* servo : wanted) {
    ServoRestore r;
    r.id = servo->id;
    const auto found = std::find_if(present.found.begin(), present.found.end(),
                                    [&](const ScanFinding& f) { return f.id == servo->id; });
    if (found == present.found.end()) {
      r.result = ServoRestoreResult::kMissing;
    } else if (found->shared) {
      r.result = ServoRestoreResult::kShared;
    } else {
      const std::int32_t index = IndexForId(servo->id);
      // Rewriting a block the servo already holds would only wear its memory and clutter the
      // history with snapshots of nothing.
      bool same = false;
      // Set from inside the hook, which sees the block read and the block about to go out before
      // anything is sent. Declining there stops the write but looks like any other refusal, so
      // this flag tells the two apart.
      r.rmw = ReadModifyWrite(
          bus, index, [&](ParameterBlock& block) { block = servo->block; },
          [&](const PendingBlockWrite& write) {
            same = write.read == write.to_write;
            // The order matters: with equal blocks the caller's hook is never reached. An empty
            // hook counts as consent.
            return !same && (!hook || hook(write));
          },
          "restore", true);
      // Must come before the switch, which would report the declined write as kRefused.
      if (same) {
        r.result = ServoRestoreResult::kSame;
        report.push_back(std::move(r));
        continue;
      }
      switch (r.rmw.result) {
        case RmwResult::kOk:
        case RmwResult::kWriteFailed: {
          // The ending every block write has: a lost answer resolved by the read-back too.
          const auto pause = BlockOffset(r.rmw.read) != BlockOffset(r.rmw.written)
                                 ? kOffsetWritePause
                                 : std::chrono::milliseconds(0);
          const BlockWriteEnding end = EndBlockWrite(bus, index, r.rmw, true, pause);
          r.end = end.end;
          r.differences = end.differences;
          // The verdict comes from the ending and not from rmw.result: a write reported as
          // kWriteFailed whose read-back matches still counts as restored.
          r.result = end.Ok()           ? ServoRestoreResult::kRestored
                     : end.AnswerLost() ? ServoRestoreResult::kWriteFailed
                                        : ServoRestoreResult::kVerifyFailed;
          break;
        }
        case RmwResult::kReadFailed:
          r.result = ServoRestoreResult::kReadFailed;
          break;
        case RmwResult::kRefused:
          r.result = ServoRestoreResult::kRefused;
          break;
      }
    }
    report.push_back(std::move(r));
  }
  return report;
}

std::vector<ServoDiff> DiffBackup(DeviceBus& bus, const RobotBackup& backup,
                                  std::chrono::microseconds answer_wait) {
  // The backup's IDs are expected: asked with the whole time-out. The others only for servos
  // the backup does not know, as a scan asks them.
  std::vector<std::int32_t> kept_ids;
  std::vector<std::int32_t> other_ids;
  for (std::int32_t id = 0; id <= kMaxId; ++id) {
    (backup.Find(id) ? kept_ids : other_ids).push_back(id);
  }
  ScanResult scan = ScanBus(bus, ProbeOptions(kept_ids, kWholeTimeOut, true));
  // A line problem in the first scan makes a second one pointless. The list of others is empty
  // when the backup holds all 32 IDs, and an empty list would ask for every ID again.
  if (!scan.line_problem && !other_ids.empty()) {
    const ScanResult others = ScanBus(bus, ProbeOptions(other_ids, answer_wait, true));
    scan.found.insert(scan.found.end(), others.found.begin(), others.found.end());
  }
  std::vector<ServoDiff> diffs;
  // Walking the IDs, not the findings, gives the report its order, since the merged scans are not
  // sorted. An ID absent from both sides gets no entry.
  for (std::int32_t id = 0; id <= kMaxId; ++id) {
    const BackupServo* kept = backup.Find(id);
    const auto found = std::find_if(scan.found.begin(), scan.found.end(),
                                    [&](const ScanFinding& f) { return f.id == id; });
    ServoDiff d;
    d.id = id;
    if (found == scan.found.end()) {
      if (!kept) {
        continue;
      }
      d.state = ServoDiff::State::kMissing;
    } else if (found->shared) {
      d.state = ServoDiff::State::kShared;
    } else if (!found->block) {
      // Tested before membership in the backup, so an unknown servo whose block could not be read
      // is reported as kReadFailed and not as kNotInBackup.
      d.state = ServoDiff::State::kReadFailed;
    } else if (!kept) {
      d.state = ServoDiff::State::kNotInBackup;
    } else {
      // Both sides exist here, and state keeps its default, kCompared. The backup's block goes
      // first so that the changes run from backup to device.
      d.changes = DescribeChanges(kept->block, *found->block);
    }
    diffs.push_back(std::move(d));
  }
  return diffs;
}

}  // namespace tunedeck
