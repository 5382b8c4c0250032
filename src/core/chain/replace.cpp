#include "core/chain/replace.h"

#include "core/chain/backup.h"
#include "core/doctor/diagnosis.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

bool TwoAnswers(FindingCode code) {
  return code == FindingCode::kShortAnswer || code == FindingCode::kLongAnswer ||
         code == FindingCode::kGarbledAnswer;
}

struct Lone {
  ReplaceStep problem = ReplaceStep::kDone;
  std::int32_t id = -1;
  std::string detail;
};

// The ID read, and a listen past its answer: exactly one device must answer, as the assembly
// line checks it.
Lone LoneDevice(DeviceBus& bus, std::chrono::milliseconds settle) {
  const Frame frame = IdReadFrame();
  const Transfer t = bus.Exchange(frame, kIdReadReplyLength);
  const Bytes extra = t.Ok() ? bus.Trailing(std::chrono::steady_clock::now() + settle) : Bytes{};
  const std::optional<Finding> f = ExchangeFinding("ID read", frame, kIdReadReplyLength, t, extra);
  Lone lone;
  if (!f) {
    lone.id = *ReplyId(t.reply);
  } else if (f->code == FindingCode::kNoAnswer) {
    lone.problem = ReplaceStep::kNoDevice;
  } else if (TwoAnswers(f->code)) {
    lone.problem = ReplaceStep::kTwoDevices;
  } else {
    lone.problem = ReplaceStep::kLine;
    lone.detail = f->cause + " " + f->fix;
  }
  return lone;
}

}  // namespace

std::optional<ReplaceSource> LoadReplaceSource(const std::string& path, std::int32_t id,
                                               std::string& error) {
  ReplaceSource source;
  if (IsRobotBackup(path)) {
    const BackupRead read = ReadBackup(path);
    if (!read.backup) {
      error = read.error;
      return std::nullopt;
    }
    const BackupServo* servo = read.backup->Find(id);
    if (!servo) {
      error = path + ": the backup holds no servo of ID " + std::to_string(id);
      return std::nullopt;
    }
    source.kind = "backup";
    source.block = servo->block;
    return source;
  }
  try {
    const IniFile ini(path);
    if (ini.SectionExists(kSnapshotSection)) {
      const SnapshotRead read = ReadSnapshot(path);
      if (!read.record) {
        error = read.error;
        return std::nullopt;
      }
      source.kind = "snapshot";
      source.block = read.record->block;
      return source;
    }
    if (ini.SectionExists(kParameterSection)) {
      source.kind = "parameter file";
      source.values = ReadParameterFile(ini);
      return source;
    }
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return std::nullopt;
  }
  error = path + ": neither a robot backup, a snapshot nor a parameter file";
  return std::nullopt;
}

const char* ReplaceStepName(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kDone:
      return "done";
    case ReplaceStep::kNoDevice:
      return "no device";
    case ReplaceStep::kTwoDevices:
      return "two devices";
    case ReplaceStep::kLine:
      return "line";
    case ReplaceStep::kIdWrite:
      return "ID write";
    case ReplaceStep::kIdCheck:
      return "ID check";
    case ReplaceStep::kRead:
      return "block read";
    case ReplaceStep::kRefused:
      return "refused";
    case ReplaceStep::kWrite:
      return "block write";
    case ReplaceStep::kVerify:
      return "verify";
  }
  return "?";
}

ReplaceOutcome ReplaceServo(DeviceBus& bus, std::int32_t id, const ReplaceSource& source,
                            const BlockWriteHook& hook, std::chrono::milliseconds settle,
                            bool dry_run) {
  ReplaceOutcome out;
  const Lone lone = LoneDevice(bus, settle);
  if (lone.problem != ReplaceStep::kDone) {
    out.failed_at = lone.problem;
    out.detail = lone.detail;
    return out;
  }
  out.found_id = lone.id;
  if (lone.id != id && !dry_run) {
    if (WriteId(bus, IndexForId(id)) != IdWriteResult::kOk) {
      out.failed_at = ReplaceStep::kIdWrite;
      return out;
    }
    const Lone now = LoneDevice(bus, settle);
    if (now.problem != ReplaceStep::kDone || now.id != id) {
      out.failed_at = ReplaceStep::kIdCheck;
      out.detail = now.detail;
      return out;
    }
  }
  const std::int32_t index = IndexForId(dry_run ? lone.id : id);
  const BlockWriteHook refuse = [](const PendingBlockWrite&) { return false; };
  out.rmw = ReadModifyWrite(
      bus, index,
      [&source](ParameterBlock& block) {
        if (source.block) {
          block = *source.block;
        } else if (source.values) {
          EncodeValues (*source.values)(block);
        }
      },
      dry_run ? refuse : hook, "replace", true);
  switch (out.rmw.result) {
    case RmwResult::kOk:
      break;
    case RmwResult::kReadFailed:
      out.failed_at = ReplaceStep::kRead;
      return out;
    case RmwResult::kRefused:
      out.failed_at = ReplaceStep::kRefused;
      return out;
    case RmwResult::kWriteFailed:
      out.failed_at = ReplaceStep::kWrite;
      return out;
  }
  if (BlockOffset(out.rmw.read) != BlockOffset(out.rmw.written)) {
    bus.Sleep(kOffsetWritePause);
  }
  const std::optional<ParameterBlock> back = ReadBlock(bus, index);
  if (back) {
    out.differences = CompareBlocks(out.rmw.written, *back);
  }
  out.failed_at = back && out.differences.empty() ? ReplaceStep::kDone : ReplaceStep::kVerify;
  return out;
}

}  // namespace tunedeck
