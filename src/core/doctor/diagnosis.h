#pragma once
// The doctor: why no servo answers on a port, and what to do about it. Four steps, in order:
//  1. the port, without sending anything (missing, permission, busy, brltty);
//  2. the adapter: one ID read with the bus settings, judged by what the line did (the line
//     echoes every byte, so no echo, echo without answer, a wrong echo and a bad answer each
//     point somewhere else);
//  3. the device: its ID, a block read, the exchange times against their wire time;
//  4. the USB adapter's latency (the driver's latency timer, low-latency mode).
// Each finding is one line of cause and one line of fix; the window and the command line only
// present them. Everything the checks look at on the system can be pointed elsewhere for tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/frames.h"
#include "core/protocol/transaction.h"
#include "core/serial/port_names.h"

namespace tunedeck {

enum class FindingCode : std::uint8_t {
  // Step 1: the port.
  kNoSuchDevice,      // no device at that path
  kPermissionDenied,  // the user may not open it
  kPortBusy,          // another program holds it
  kPortShared,        // another program has it open too and may take the replies
  kBrltty,            // brltty is installed and takes CH340/CP210x adapters
  kNotSerialPort,     // opens, but is no terminal
  kPortOpenFailed,    // any other failure to open it or to set the line up
  // Steps 2 and 3: what one exchange did on the line.
  kNoEcho,         // nothing came back, or only part of the echo
  kNoAnswer,       // the echo, then nothing
  kWrongEcho,      // what came back is not what was sent
  kShortAnswer,    // the echo and part of an answer
  kLongAnswer,     // more bytes than the answer has
  kGarbledAnswer,  // an answer of the right length that no device would send
  kPortError,      // the port failed under the exchange
  kLineErrors,     // a whole answer, but the line reported parity, framing or overrun errors
  // Step 3: the device.
  kDeviceAnswered,  // its ID, and a whole block read
  kServosAnswer,    // a scan found several servos, each alone on its ID ("ok")
  kSharedId,        // a scan found an ID that two devices seem to answer
  kSlowExchanges,   // exchanges take far longer than their wire time
  kSlowDevice,      // the device answers, but only past the receive time-out
  // Step 4: latency.
  kLatencyTimer,   // the driver's latency timer is above 1 ms
  kLowLatencyOff,  // the driver did not take low-latency mode
};

enum class Severity : std::uint8_t { kInfo, kWarning, kError };

// "no-such-device", "permission-denied", ... (stable words for JSON).
const char* FindingCodeName(FindingCode code);
// "info", "warning", "error".
const char* SeverityName(Severity severity);

struct Finding {
  FindingCode code = FindingCode::kPortOpenFailed;
  Severity severity = Severity::kError;
  std::string cause;    // one line
  std::string fix;      // one line; empty when nothing needs doing
  std::string details;  // further lines where they help (devices present, processes, bytes)
};

struct ExchangeTime {
  std::string what;              // "ID read", "block read"
  std::int64_t micros = 0;       // the whole transaction
  std::int64_t wire_micros = 0;  // its reply bytes (echo included) on the line
};

struct Diagnosis {
  std::string port;
  std::vector<Finding> findings;   // in step order
  bool port_opened = false;        // the bus settings could be applied
  bool device_answered = false;    // an ID read came back with an ID, or a scan found servos
  std::optional<std::int32_t> id;  // the one device's (none when several answer)
  std::vector<std::int32_t> ids;   // every ID that answered
  std::vector<ExchangeTime> timings;

  bool Has(FindingCode code) const;
  const Finding* Find(FindingCode code) const;
  // No finding of error severity.
  bool Healthy() const;
};

class DeviceBus;

// What a scan of the IDs found on the line (the scan lives with the chain; a program that has it
// plugs it into DoctorEnvironment::scan).
struct ScanSighting {
  std::int32_t id = 0;
  bool shared = false;  // two devices may answer this ID
  std::string why;      // what showed it
  std::string advice;   // how to separate them
};
struct ScanLook {
  bool line_failed = false;  // no echo, a wrong echo, the port: the ID read tells more
  std::vector<ScanSighting> found;
};

// Where the checks look (tests point these at folders and values of their own).
struct DoctorEnvironment {
  SerialDeviceDirs devices;                  // the devices present; sysfs terminals (latency timer)
  std::string proc = "/proc";                // processes holding a port
  std::string usb = "/sys/bus/usb/devices";  // USB adapters without a port
  // brltty counts as installed when one of these exists.
  std::vector<std::string> brltty_files = {"/usr/bin/brltty", "/bin/brltty", "/usr/sbin/brltty",
                                           "/sbin/brltty"};
  std::int32_t time_out_ms = 100;  // receive time-out of each exchange, as the window's
  // When nothing answers within time_out_ms: the time-out of one more try, for a slow device.
  std::int32_t long_time_out_ms = 1000;
  std::chrono::milliseconds settle{20};  // how long to look for bytes past a whole reply
  // Asked when several answers spoil the ID read: on a robot's chain every servo answers it at
  // once, which is no fault; the scan tells the servos apart. Without it the ID read decides.
  std::function<ScanLook(DeviceBus&)> scan;
};

// Step 1 alone: what keeps the port from being opened (empty when nothing does). Opens the
// device briefly to find out, and sends nothing.
std::vector<Finding> CheckPort(const std::string& path, const DoctorEnvironment& env = {});

// Every step on one port (a device path).
Diagnosis Diagnose(const std::string& path, const DoctorEnvironment& env = {});

// Every serial device present; with none, one diagnosis with an empty port saying so.
std::vector<Diagnosis> DiagnoseAll(const DoctorEnvironment& env = {});

// The command line's exit code: 0 when a device answered on some port and no ID is shared by
// two devices, 3 when no port could be opened, 1 otherwise.
int DoctorExitCode(const std::vector<Diagnosis>& diagnoses);

// The report as text: the port, then per finding its severity and cause, its fix and details
// indented below. Ends with a newline.
std::string DiagnosisText(const Diagnosis& diagnosis);

// What the line did in one exchange (`extra_bytes`: bytes that came after a whole reply).
// Empty when the reply came whole and looks like the frame's answer.
std::optional<FindingCode> ClassifyExchange(const Transfer& transfer, const Frame& frame,
                                            std::size_t extra_bytes = 0);

// The finding for one exchange (`what` names it in the details, `extra` are bytes that came
// after a whole reply); empty when the reply came whole and looks like the frame's answer.
std::optional<Finding> ExchangeFinding(const std::string& what, const Frame& frame,
                                       std::int32_t reply_length, const Transfer& transfer,
                                       const Bytes& extra = {});

// The USB-serial driver's latency timer of the port at `path`, in ms; empty when it has none.
std::optional<int> AdapterLatencyTimer(const std::string& path, const DoctorEnvironment& env = {});

// LineTime of the reply bytes (echo included), in whole microseconds.
std::int64_t WireMicros(std::int32_t reply_bytes);

// Short Japanese texts for the window's status bar tooltip (UTF-8).
const char* FindingHintJa(FindingCode code);
// The hint for a failed exchange; empty when the line did nothing wrong.
std::string LineFailureHintJa(const Transfer& transfer, const Frame& frame);
// The hint for a port that would not open (empty path: no device for that port number); empty
// when step 1 finds nothing.
std::string PortFailureHintJa(const std::string& path, const DoctorEnvironment& env = {});

}  // namespace tunedeck
