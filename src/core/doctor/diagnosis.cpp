/*
 * Finds out why a serial port and the servos behind it do or do not work, as findings with a cause
 * and a fix. Diagnose stops at a port that fails its checks; otherwise it opens it, reads an ID,
 * then that servo's parameter block, and judges each exchange with ClassifyExchange. Answers that
 * look like several devices go to a scan in DiagnoseChain, which either completes the diagnosis or
 * leaves it untouched for the ordinary findings. The other public functions turn such results into
 * text, hints and an exit code.
 */
#include "core/doctor/diagnosis.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/device/device_bus.h"
#include "core/device/id_list.h"
#include "core/doctor/port_check.h"
#include "core/protocol/line_time.h"
#include "core/serial/comm_x.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace tunedeck {

namespace {

namespace fs = std::filesystem;

// Shared by the short, long and garbled answers, which have the same causes: two devices talking
// over each other, or noise.
constexpr const char* kTwoDevicesFix =
    "Connect one servo at a time (two on the line must not share an ID), and check the cable.";

struct CodeText {
  FindingCode code;
  const char* name;
  const char* hint_ja;
};

// A new FindingCode needs a row here: TextOf does not report a missing one but falls back to the
// first row, so it would be shown as no-such-device.
constexpr CodeText kCodes[] = {
    {FindingCode::kNoSuchDevice, "no-such-device",
     "ポートが見つかりません（USBアダプタの接続を確認）"},
    {FindingCode::kPermissionDenied, "permission-denied",
     "ポートを開く権限がありません（グループに参加して再ログイン）"},
    {FindingCode::kPortBusy, "port-busy", "ポートは他のプログラムが使用中です"},
    {FindingCode::kPortShared, "port-shared", "他のプログラムもポートを開いています"},
    {FindingCode::kBrltty, "brltty", "brlttyがUSBアダプタを奪っています（brlttyを削除）"},
    {FindingCode::kNotSerialPort, "not-serial-port", "シリアルポートではありません"},
    {FindingCode::kPortOpenFailed, "port-open-failed", "ポートを開けません（アダプタを挿し直す）"},
    {FindingCode::kNoEcho, "no-echo",
     "エコーなし：アダプタ・TX/RX配線・半二重回路を確認（サーボ以前）"},
    {FindingCode::kNoAnswer, "no-answer", "エコーのみで応答なし：サーボの電源・ケーブルを確認"},
    {FindingCode::kWrongEcho, "wrong-echo", "エコーが送信と違います：通信設定の違いかノイズ"},
    {FindingCode::kShortAnswer, "short-answer", "応答が足りません：同じIDの機器が2台かノイズ"},
    {FindingCode::kLongAnswer, "long-answer", "応答が長すぎます：同じIDの機器が2台かノイズ"},
    {FindingCode::kGarbledAnswer, "garbled-answer",
     "応答が乱れています：同じIDの機器が2台かノイズ"},
    {FindingCode::kPortError, "port-error", "ポートのエラー（アダプタが外れた可能性）"},
    {FindingCode::kLineErrors, "line-errors",
     "通信中に回線エラー（パリティ／フレーミング）：通信設定の違い、長いケーブルかノイズ"},
    {FindingCode::kDeviceAnswered, "device-answered", "機器は応答しました"},
    {FindingCode::kServosAnswer, "ok", "複数のサーボが応答しました"},
    {FindingCode::kSharedId, "shared-id", "同じIDの機器が2台あるようです"},
    {FindingCode::kSlowExchanges, "slow-exchanges", "通信に時間がかかっています"},
    {FindingCode::kSlowDevice, "slow-device", "機器の応答が遅すぎます（タイムアウトを延ばす）"},
    {FindingCode::kLatencyTimer, "latency-timer", "USBアダプタの遅延タイマーが長すぎます"},
    {FindingCode::kLowLatencyOff, "low-latency-off", "USBアダプタの低遅延モードがオフです"},
};

const CodeText& TextOf(FindingCode code) {
  for (const auto& c : kCodes) {
    if (c.code == code) {
      return c;
    }
  }
  return kCodes[0];
}

// One decimal, so 12345 us reads as 12.3 ms.
std::string Millis(std::int64_t micros) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(micros) / 1000.0);
  return buf;
}

// Whether `answer` (the reply past the echo) is what a device sends for `frame`: the header
// with bit 7 cleared (the ID class keeps it), the sub-command, values within their ranges.
bool AnswerLooksRight(const Frame& frame, const Bytes& answer) {
  // A frame that ClassifyFrame cannot name passes, and so does an empty answer: a fault is raised
  // only where there is something to compare.
  const std::optional<FrameKind> kind = ClassifyFrame(frame);
  if (!kind || answer.empty()) {
    return true;  // nothing known to compare with
  }
  // Clearing bit 7 turns a sent 0xA4 into the expected 0x24. The two ID kinds below do not use it.
  const std::uint8_t head = frame[0] & 0x7F;
  // `from` must not exceed the answer's size. The position case relies on the empty test above,
  // the block case on its own size test, which && runs first.
  auto data_ok = [&](std::size_t from, std::uint8_t max) {
    return std::all_of(answer.begin() + static_cast<std::ptrdiff_t>(from), answer.end(),
                       [max](std::uint8_t b) { return b <= max; });
  };
  switch (*kind) {
    case FrameKind::kIdRead:
      return (answer[0] & kClassMask) == CMD_ID;
    case FrameKind::kIdWrite:
      return answer[0] == frame[0];
    case FrameKind::kPosition:
    case FrameKind::kFree:
      return answer[0] == head && data_ok(1, 0x7F);
    case FrameKind::kBlockRead:
      return answer.size() >= 2 && answer[0] == head && answer[1] == SUB_BLOCK && data_ok(2, 0x0F);
    // For these kinds the header and the sub-command decide; the values after them are not looked
    // at.
    case FrameKind::kBlockWrite:
    case FrameKind::kStretchRead:
    case FrameKind::kStretchWrite:
    case FrameKind::kSpeedRead:
    case FrameKind::kSpeedWrite:
      return answer.size() >= 2 && answer[0] == head && answer[1] == frame[1];
  }
  return true;
}

// One exchange with what is needed to judge and describe it later. `length` is the whole expected
// count, echo included, because the received bytes begin with the echo.
struct Exchange {
  std::string what;
  Frame frame;
  std::int32_t length = 0;
  Transfer transfer;
  Bytes extra;  // bytes that came after the whole reply
};

// Does one exchange, then listens for `env.settle` longer. Without that wait, a second device's
// answer behind a complete first one would go unnoticed.
Exchange Run(TCustomCommX& comm, std::string what, Frame frame, std::int32_t length,
             const DoctorEnvironment& env) {
  Exchange e{std::move(what), std::move(frame), length, {}, {}};
  // The frame was moved into `e`, so it is sent from there; the parameter no longer holds it.
  e.transfer = TransactDetailed(comm, e.frame, length);
  if (e.transfer.Ok()) {
    // A second device, or noise, shows as bytes past the reply's end.
    Bytes buf(64);
    const std::int32_t n = comm.ReadBufferUntil(buf.data(), static_cast<std::int32_t>(buf.size()),
                                                std::chrono::steady_clock::now() + env.settle);
    if (n > 0) {
      e.extra.assign(buf.begin(), buf.begin() + n);
    }
  }
  return e;
}

// Puts a code from ClassifyExchange into words, with the raw bytes as details. The severity is not
// set here, so a line fault keeps the default of Finding.
Finding LineFinding(FindingCode code, const Exchange& e) {
  Finding f;
  f.code = code;
  const Bytes& got = e.transfer.received;
  switch (code) {
    case FindingCode::kNoEcho:
      f.cause = got.empty() ? "Nothing came back, not even the echo: the adapter, its TX/RX "
                              "wiring or its half-duplex circuit (not the servo)."
                            : "Only part of the echo came back: the adapter, its TX/RX wiring "
                              "or its half-duplex circuit (not the servo).";
      f.fix = "Check the adapter's TX/RX wiring and half-duplex circuit, or try another adapter.";
      break;
    case FindingCode::kNoAnswer:
      f.cause =
          "The line echoed the frame but no device answered: the servo has no power, its "
          "cable is loose, or no device is on the line.";
      f.fix = "Check the servo's power supply and its cable to the adapter.";
      break;
    case FindingCode::kWrongEcho:
      f.cause =
          "What came back differs from what was sent: the adapter does not keep the line "
          "settings (115200 baud, 8 data bits, even parity, 1 stop bit), or noise.";
      f.fix =
          "Use an adapter that supports 115200 baud with even parity; keep the bus cable "
          "short and away from motor leads.";
      break;
    case FindingCode::kShortAnswer:
      f.cause =
          "The answer came short: two devices with the same ID answering at once, or "
          "noise.";
      f.fix = kTwoDevicesFix;
      break;
    case FindingCode::kLongAnswer:
      f.cause =
          "More bytes came than the answer has: two devices with the same ID answering at "
          "once, or noise.";
      f.fix = kTwoDevicesFix;
      break;
    case FindingCode::kGarbledAnswer:
      f.cause =
          "The answer is garbled: two devices with the same ID answering at once, or "
          "noise.";
      f.fix = kTwoDevicesFix;
      break;
    case FindingCode::kLineErrors:
      f.cause =
          "line errors (parity/framing) during the exchange: wrong line settings, a long or "
          "unshielded cable, or noise";
      f.fix =
          "Check the line settings (115200 baud, 8 data bits, even parity, 1 stop bit); keep the "
          "bus cable short, shielded and away from motor leads.";
      break;
    // kPortError ends here, and so would a code without a text above; the code is overwritten so
    // that it matches the cause given.
    default:
      f.code = FindingCode::kPortError;
      f.cause = "The port failed during the exchange: the adapter may have been unplugged.";
      f.fix = "Plug the adapter in again and retry.";
      break;
  }
  // The count covers echo and answer together: for a 2-byte frame, "received 2" means the echo
  // alone.
  f.details = e.what + " " + HexBytes(e.frame) + ": received " + std::to_string(got.size()) +
              " of " + std::to_string(e.length) + " bytes" +
              (got.empty() ? "" : " (" + HexBytes(got) + ")");
  if (!e.extra.empty()) {
    f.details += ", then " + std::to_string(e.extra.size()) + " more (" + HexBytes(e.extra) + ")";
  }
  f.details += ".";
  return f;
}

// The sysfs latency timer of a USB adapter's port, by the device's own name (a link such as
// /dev/serial/by-id/... leads there) or by the name it was given.
std::optional<int> LatencyTimer(const std::string& path, const DoctorEnvironment& env,
                                std::string& file) {
  // With an error code passed in, a path that cannot be resolved gives an empty name instead of an
  // exception, and the loop skips it. A link x leading to /dev/ttyUSB0 is tried as ttyUSB0 first,
  // then as x.
  std::error_code ec;
  std::vector<std::string> names = {fs::weakly_canonical(path, ec).filename().string(),
                                    fs::path(path).filename().string()};
  for (const std::string& name : names) {
    if (name.empty()) {
      continue;
    }
    const fs::path candidate = fs::path(env.devices.sys_tty) / name / "device" / "latency_timer";
    std::ifstream in(candidate);
    int ms = 0;
    // A missing file and one that does not begin with a number fail alike, and the next name is
    // tried. `file` is set only on success.
    if (in >> ms) {
      file = candidate.string();
      return ms;
    }
  }
  return std::nullopt;
}

// Adds up to two warnings about the adapter. `open_port` is null when the port did not open; the
// driver is then not asked.
void CheckLatency(const std::string& path, const DoctorEnvironment& env, const TCommX* open_port,
                  Diagnosis& d) {
  std::string file;
  // A timer of 1 ms is accepted, 2 ms or more is reported. No readable timer file means no
  // finding.
  if (const std::optional<int> ms = LatencyTimer(path, env, file); ms && *ms > 1) {
    Finding f;
    f.code = FindingCode::kLatencyTimer;
    f.severity = Severity::kWarning;
    f.cause = "The adapter's latency timer is " + std::to_string(*ms) +
              " ms: every exchange takes " + std::to_string(*ms) +
              " ms or more (an ID read needs " + Millis(WireMicros(kIdReadReplyLength)) +
              " on the wire).";
    f.fix = std::string("Install the udev rule ") + kUdevRuleFile +
            " and plug the adapter in again (for now: echo 1 | sudo tee " + file + ").";
    f.details = file + " = " + std::to_string(*ms);
    d.findings.push_back(std::move(f));
  }
#if defined(__linux__)
  if (open_port) {
    // A driver that does not support the request makes the ioctl fail, which proves nothing about
    // its mode, so no finding is added then.
    serial_struct ss{};
    const int fd = static_cast<int>(open_port->Handle());
    // Our open asks for low-latency mode; a driver that refused it batches the input.
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
      Finding f;
      f.code = FindingCode::kLowLatencyOff;
      f.severity = Severity::kWarning;
      f.cause =
          "The adapter's driver did not take low-latency mode: input reaches the program "
          "in batches, later.";
      f.fix = std::string("Install the udev rule ") + kUdevRuleFile +
              " and plug the adapter in again (or: setserial " + path + " low_latency).";
      d.findings.push_back(std::move(f));
    }
  }
#else
  (void)open_port;
#endif
}

// Another program on the port can spoil an exchange, so the holders are looked up once a fault was
// seen.
void NoteHolders(const std::string& path, const DoctorEnvironment& env, Diagnosis& d) {
  if (auto f = HoldersFinding(path, FindPortHolders(path, env.proc), false)) {
    d.findings.push_back(std::move(*f));
  }
}

// Joins the times as "ID read 6.0 ms (wire 1.0 ms); ..." and raises `slow` if one of them is too
// long. It never lowers `slow`, so the caller must start it at false.
std::string TimesText(const std::vector<ExchangeTime>& timings, bool& slow) {
  std::string times;
  for (const ExchangeTime& t : timings) {
    times += (times.empty() ? "" : "; ") + t.what + " " + Millis(t.micros) + " (wire " +
             Millis(t.wire_micros) + ")";
    // Several milliseconds past the wire time is the adapter or the system, not the device.
    slow |= t.micros > 2 * t.wire_micros + 5000;
  }
  return times;
}

// After an ID read that several answers spoilt: when a scan finds more than one device, or an ID
// two devices share, the line is a chain and the collision is no fault. True when the diagnosis
// is made here.
bool DiagnoseChain(const std::string& path, const DoctorEnvironment& env, TCommX& comm,
                   Diagnosis& d) {
  // The scan talks over the port the caller already holds open. Both callers test env.scan before
  // coming here.
  DeviceBus bus(comm, path);
  const ScanLook look = env.scan(bus);
  const bool shared = std::any_of(look.found.begin(), look.found.end(),
                                  [](const ScanSighting& s) { return s.shared; });
  // `d` is unchanged up to this point, so on false the caller can go on with its own findings. A
  // single device on an ID of its own is no chain, and a failed line proves nothing.
  if (look.line_failed || (look.found.size() < 2 && !shared)) {
    return false;
  }
  d.timings.clear();  // the ID read's collision timed nothing worth comparing
  // The IDs that one device holds alone; a block read to a shared ID would only collide again.
  std::vector<std::int32_t> alone;
  for (const ScanSighting& s : look.found) {
    d.ids.push_back(s.id);
    if (!s.shared) {
      alone.push_back(s.id);
    }
  }
  // Devices that merely collide do not count as an answer.
  d.device_answered = !alone.empty();
  for (const ScanSighting& s : look.found) {
    if (s.shared) {
      Finding f;
      f.code = FindingCode::kSharedId;
      f.cause = "Two devices may share ID " + std::to_string(s.id) + ": " + s.why + ".";
      f.fix = s.advice;
      d.findings.push_back(std::move(f));
    }
  }
  // With every ID shared there is no servo to read a block from, and the shared-id findings are
  // the whole diagnosis.
  if (alone.empty()) {
    return true;
  }
  // One whole block read, of the first servo: the line carries a long answer, and its time.
  const Exchange block = Run(comm, "block read of ID " + std::to_string(alone.front()),
                             BlockReadFrame(IndexForId(alone.front())), kBlockReadReplyLength, env);
  // Timed before it is judged, so a failed read is in the timings too.
  d.timings.push_back({block.what, block.transfer.micros, WireMicros(block.length)});
  if (const auto fault = ClassifyExchange(block.transfer, block.frame, block.extra.size())) {
    d.findings.push_back(LineFinding(*fault, block));
    return true;
  }
  bool slow = false;
  const std::string times = TimesText(d.timings, slow);
  Finding ok;
  ok.code = FindingCode::kServosAnswer;
  ok.severity = Severity::kInfo;
  ok.cause = ServosAnswerText(d.ids) + ".";
  ok.details = "Exchange times: " + times + ".";
  d.findings.push_back(std::move(ok));
  if (slow) {
    Finding f;
    f.code = FindingCode::kSlowExchanges;
    f.severity = Severity::kWarning;
    f.cause = "Exchanges take far longer than their wire time: " + times + ".";
    f.fix = "Usually the USB adapter's latency: see below, or keep other programs off the port.";
    d.findings.push_back(std::move(f));
  }
  return true;
}

}  // namespace

const char* FindingCodeName(FindingCode code) {
  return TextOf(code).name;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo:
      return "info";
    case Severity::kWarning:
      return "warning";
    case Severity::kError:
      return "error";
  }
  // Reached only by a value outside the enum, which is reported as the worst.
  return "error";
}

bool Diagnosis::Has(FindingCode code) const {
  return Find(code) != nullptr;
}

// Gives the first finding with that code, or null. The pointer leads into `findings`, so adding a
// finding can make it invalid.
const Finding* Diagnosis::Find(FindingCode code) const {
  for (const Finding& f : findings) {
    if (f.code == code) {
      return &f;
    }
  }
  return nullptr;
}

// No findings at all, or only infos and warnings, count as healthy. Diagnose opens the port only
// in that case.
bool Diagnosis::Healthy() const {
  return std::none_of(findings.begin(), findings.end(),
                      [](const Finding& f) { return f.severity == Severity::kError; });
}

// The time the line itself needs for that many bytes, cut to whole microseconds. The callers here
// pass the full reply length, echo included.
std::int64_t WireMicros(std::int32_t reply_bytes) {
  return std::chrono::duration_cast<std::chrono::microseconds>(LineTime(reply_bytes)).count();
}

// The transfer's own result decides first; only a complete one is looked at more closely. Nothing
// is returned when no fault shows.
std::optional<FindingCode> ClassifyExchange(const Transfer& transfer, const Frame& frame,
                                            std::size_t extra_bytes) {
  const Bytes& got = transfer.received;
  switch (transfer.result) {
    case TransferResult::kPortError:
      return FindingCode::kPortError;
    case TransferResult::kTimeout:
      return FindingCode::kNoEcho;
    case TransferResult::kEchoMismatch:
      return FindingCode::kWrongEcho;
    case TransferResult::kShort:
      // For a 2-byte frame, 1 byte back is a broken echo, 2 are the echo alone, and 3 or more are
      // an answer that broke off.
      if (got.size() < frame.size()) {
        return FindingCode::kNoEcho;
      }
      return got.size() == frame.size() ? FindingCode::kNoAnswer : FindingCode::kShortAnswer;
    case TransferResult::kOk:
      break;
  }
  // From here on the reply has its full length. The order sets which fault is named when several
  // apply: extra bytes before line errors, and line errors before wrong contents, which they may
  // explain.
  if (extra_bytes > 0) {
    return FindingCode::kLongAnswer;
  }
  if (transfer.line_errors != 0) {
    return FindingCode::kLineErrors;
  }
  // Only the bytes past the echo are compared; the min keeps the start inside the buffer should
  // fewer bytes have come than were sent.
  if (!AnswerLooksRight(frame, Bytes(got.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(frame.size(), got.size())),
                                     got.end()))) {
    return FindingCode::kGarbledAnswer;
  }
  return std::nullopt;
}

// The same judgement and wording for an exchange already done by the caller; nothing when it shows
// no fault.
std::optional<Finding> ExchangeFinding(const std::string& what, const Frame& frame,
                                       std::int32_t reply_length, const Transfer& transfer,
                                       const Bytes& extra) {
  const std::optional<FindingCode> code = ClassifyExchange(transfer, frame, extra.size());
  if (!code) {
    return std::nullopt;
  }
  return LineFinding(*code, Exchange{what, frame, reply_length, transfer, extra});
}

Diagnosis Diagnose(const std::string& path, const DoctorEnvironment& env) {
  Diagnosis d;
  d.port = path;
  d.findings = CheckPort(path, env);
  if (!d.Healthy()) {
    return d;
  }

  // The window's port: 115200 baud, 8 data bits, even parity, 1 stop bit, no flow control.
  TCommX comm;
  // Whatever port number is asked for resolves to this path, so the 1 set next is only a
  // formality.
  comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  comm.SetPortNo(1);
  SetBusLine(comm, env.time_out_ms);
  try {
    comm.Open();
    comm.SetDtr(true);
    comm.SetDtr(false);
    // Bytes left from before the opening could otherwise be taken for the first echo.
    comm.PurgeReceive();
    comm.PurgeTransmit();
  } catch (const std::exception& e) {
    comm.Close();
    Finding f;
    f.code = FindingCode::kPortOpenFailed;
    f.cause = path +
              " does not open with the bus settings (115200 baud, 8 data bits, even "
              "parity, 1 stop bit).";
    f.fix = "Use an adapter that supports 115200 baud with even parity.";
    f.details = e.what();
    d.findings.push_back(std::move(f));
    // There is no open handle to ask, so only the timer file is checked.
    CheckLatency(path, env, nullptr, d);
    return d;
  }
  // By this DoctorExitCode tells a bus without an answer (1) from a port that could not be used
  // (3).
  d.port_opened = true;

  auto time_of = [&](const Exchange& e) {
    d.timings.push_back({e.what, e.transfer.micros, WireMicros(e.length)});
  };

  Exchange id_read = Run(comm, "ID read", IdReadFrame(), kIdReadReplyLength, env);
  time_of(id_read);
  if (id_read.transfer.result == TransferResult::kShort &&
      id_read.transfer.received.size() == id_read.frame.size() &&
      env.long_time_out_ms > env.time_out_ms) {
    // The echo and no answer in time: a slow device answers later. Let a late answer to the
    // first try pass, then ask once more with the long time-out.
    const auto first_sent = std::chrono::steady_clock::now();
    Bytes late(64);
    // The wait is counted from the end of the first try. A read that brings bytes is followed by
    // another up to the same deadline; one that brings none, or fails, ends the wait.
    while (std::chrono::steady_clock::now() - first_sent <
           std::chrono::milliseconds(env.long_time_out_ms)) {
      if (comm.ReadBufferUntil(late.data(), static_cast<std::int32_t>(late.size()),
                               first_sent + std::chrono::milliseconds(env.long_time_out_ms)) <= 0) {
        break;
      }
    }
    // What is left of a late answer must not be mistaken for the echo of the second try.
    comm.PurgeReceive();
    comm.SetTimeOutReceive(env.long_time_out_ms);
    Exchange again = Run(comm, "ID read", IdReadFrame(), kIdReadReplyLength, env);
    // The normal time-out returns whatever the second try gave. If that failed too, the first
    // exchange stays in `id_read` and is reported as no answer.
    comm.SetTimeOutReceive(env.time_out_ms);
    if (again.transfer.Ok()) {
      Finding f;
      f.code = FindingCode::kSlowDevice;
      f.severity = Severity::kWarning;
      const std::int64_t ms = (again.transfer.micros + 999) / 1000;
      // Room above the time it took, in whole tens of milliseconds.
      const std::int64_t advice = std::max<std::int64_t>(((ms * 3 / 2) + 9) / 10 * 10, ms + 10);
      f.cause = "The device answered only after " + Millis(again.transfer.micros) +
                ", past the receive time-out of " + std::to_string(env.time_out_ms) + " ms.";
      f.fix = "Give a longer time-out: --timeout " + std::to_string(advice) + ".";
      d.findings.push_back(std::move(f));
      id_read = std::move(again);
      // A second entry: the first try's time is already in the list under its own label.
      d.timings.push_back(
          {"ID read (long time-out)", id_read.transfer.micros, WireMicros(id_read.length)});
    }
  }
  // Judged after the possible second try, so a late but whole answer counts as the ID read.
  const std::optional<FindingCode> id_fault =
      ClassifyExchange(id_read.transfer, id_read.frame, id_read.extra.size());
  // Several answers at once: a robot's chain, or two devices on one ID. The scan tells which.
  if (env.scan &&
      (id_fault == FindingCode::kLongAnswer || id_fault == FindingCode::kShortAnswer ||
       id_fault == FindingCode::kGarbledAnswer) &&
      DiagnoseChain(path, env, comm, d)) {
    CheckLatency(path, env, &comm, d);
    comm.Close();
    return d;
  }
  // A whole reply with extra bytes or line errors still counts as an answer, beside the finding it
  // gets below; a garbled one does not, and its ID is not used.
  if (id_read.transfer.Ok() && id_fault != FindingCode::kGarbledAnswer) {
    d.device_answered = true;
    d.id = ReplyId(id_read.transfer.reply);
    if (d.id) {
      d.ids = {*d.id};
    }
  }
  if (id_fault) {
    d.findings.push_back(LineFinding(*id_fault, id_read));
    // When the port itself failed, other programs on it are not looked for.
    if (*id_fault != FindingCode::kPortError) {
      NoteHolders(path, env, d);
    }
  }
  std::optional<Finding> answered;
  if (!id_fault) {
    // A slow device would miss the normal time-out again, so the long one stays for the block read
    // and for a scan after it.
    if (d.Has(FindingCode::kSlowDevice)) {
      comm.SetTimeOutReceive(env.long_time_out_ms);
    }
    const Exchange block =
        Run(comm, "block read", BlockReadFrame(IndexForId(*d.id)), kBlockReadReplyLength, env);
    time_of(block);
    if (const auto fault = ClassifyExchange(block.transfer, block.frame, block.extra.size())) {
      // Answers given at the same moment combine on the wire into one that reads like a lone
      // ID: on a chain the ID read can name a servo that is not there, and the block read to
      // it finds none. The scan tells a chain from a fault.
      if (env.scan && *fault != FindingCode::kPortError) {
        // The scan works on a copy, so `d` keeps the ID read's result if no chain is found. The
        // copy drops the ID because it may name a servo that is not there, while earlier findings
        // such as the slow device remain.
        Diagnosis chain = d;
        chain.device_answered = false;
        chain.id.reset();
        chain.ids.clear();
        if (DiagnoseChain(path, env, comm, chain)) {
          CheckLatency(path, env, &comm, chain);
          comm.Close();
          return chain;
        }
      }
      // `device_answered` stays true here, since the ID read did get its answer.
      d.findings.push_back(LineFinding(*fault, block));
    } else {
      answered.emplace();
      answered->code = FindingCode::kDeviceAnswered;
      answered->severity = Severity::kInfo;
      answered->cause = "Device ID " + std::to_string(*d.id) +
                        " answered, and its parameter block reads back whole.";
    }
  }
  // The times are complete only now, which is why the good finding was held back in `answered`
  // until its details could be filled in.
  bool slow = false;
  const std::string times = TimesText(d.timings, slow);
  if (answered) {
    answered->details = "Exchange times: " + times + ".";
    d.findings.push_back(std::move(*answered));
  }
  // A slow device has its own finding; the adapter is not to blame for it.
  if (d.device_answered && !d.Has(FindingCode::kSlowDevice)) {
    if (slow) {
      Finding f;
      f.code = FindingCode::kSlowExchanges;
      f.severity = Severity::kWarning;
      f.cause = "Exchanges take far longer than their wire time: " + times + ".";
      f.fix =
          "Usually the USB adapter's latency: see below, or keep other programs off the "
          "port.";
      d.findings.push_back(std::move(f));
    }
  }
  // Has to come before Close, as it uses the port's handle.
  CheckLatency(path, env, &comm, d);
  comm.Close();
  return d;
}

std::vector<Diagnosis> DiagnoseAll(const DoctorEnvironment& env) {
  std::vector<Diagnosis> all;
  for (const std::string& path : EnumerateSerialDevices(env.devices)) {
    all.push_back(Diagnose(path, env));
  }
  // With no serial device at all, one diagnosis with an empty port name carries the reason, so the
  // result is never empty.
  if (all.empty()) {
    Diagnosis d;
    d.findings = CheckPort("", env);
    all.push_back(std::move(d));
  }
  return all;
}

int DoctorExitCode(const std::vector<Diagnosis>& diagnoses) {
  // Two devices on one ID answer garbled: the bus is not usable as it is, as the scan says too.
  const bool shared = std::any_of(diagnoses.begin(), diagnoses.end(),
                                  [](const Diagnosis& d) { return d.Has(FindingCode::kSharedId); });
  // One answering port is enough for 0, unless a shared ID was found on any port: a good port
  // beside one with a shared ID gives 1, because the scan needs an open port.
  if (!shared && std::any_of(diagnoses.begin(), diagnoses.end(),
                             [](const Diagnosis& d) { return d.device_answered; })) {
    return 0;
  }
  return std::any_of(diagnoses.begin(), diagnoses.end(),
                     [](const Diagnosis& d) { return d.port_opened; })
             ? 1
             : 3;
}

std::string DiagnosisText(const Diagnosis& diagnosis) {
  std::string text = (diagnosis.port.empty() ? std::string("(no port)") : diagnosis.port) + "\n";
  for (const Finding& f : diagnosis.findings) {
    // A healthy chain says so in one word.
    const std::string label =
        f.code == FindingCode::kServosAnswer ? "ok" : SeverityName(f.severity);
    // Two leading spaces plus ": " make the 4, so the lines below start under the cause: "error"
    // gives 9 columns.
    const std::string indent(label.size() + 4, ' ');
    text += "  " + label + ": " + f.cause + "\n";
    if (!f.fix.empty()) {
      text += indent + "Fix: " + f.fix + "\n";
    }
    if (!f.details.empty()) {
      text += indent + f.details + "\n";
    }
  }
  return text;
}

const char* FindingHintJa(FindingCode code) {
  return TextOf(code).hint_ja;
}

// Empty when the exchange shows no fault.
std::string LineFailureHintJa(const Transfer& transfer, const Frame& frame) {
  const std::optional<FindingCode> code = ClassifyExchange(transfer, frame);
  return code ? FindingHintJa(*code) : std::string();
}

std::string PortFailureHintJa(const std::string& path, const DoctorEnvironment& env) {
  const std::vector<Finding> findings = CheckPort(path, env);
  // An error explains a failure better than a warning that stands before it in the list. Without
  // an error the first finding is used, and without findings the hint is empty.
  const auto error = std::find_if(findings.begin(), findings.end(),
                                  [](const Finding& f) { return f.severity == Severity::kError; });
  if (error != findings.end()) {
    return FindingHintJa(error->code);
  }
  return findings.empty() ? std::string() : FindingHintJa(findings.front().code);
}

// The same lookup as in the diagnosis, without the file's path; empty when no timer can be read.
std::optional<int> AdapterLatencyTimer(const std::string& path, const DoctorEnvironment& env) {
  std::string file;
  return LatencyTimer(path, env, file);
}

}  // namespace tunedeck
