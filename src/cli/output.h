#pragma once
// What every tunedeck-cli command prints the same way: the error object of --json, the hint a
// bus failure ends with, times and colour, the change listing of a write and the --dry-run flag.
// A command adopts each with one call.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "core/history/snapshot.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

class DeviceBus;

// Error codes beside the doctor's finding codes (no-such-device, permission-denied, port-busy,
// no-echo, no-answer, wrong-echo, ...), which are used where one applies.
inline constexpr const char* kCodeUsage = "usage";               // a wrong command line or file
inline constexpr const char* kCodeVerify = "verify-failed";      // the read-back differs
inline constexpr const char* kCodeRefused = "write-refused";     // the device refused a write
inline constexpr const char* kCodeSnapshot = "snapshot-failed";  // the replaced block not kept
inline constexpr const char* kCodeDevice = "device-error";       // any other device failure
inline constexpr const char* kCodePort = "port-open-failed";     // any other port failure
inline constexpr const char* kCodeFile = "file-error";           // a file could not be written
inline constexpr const char* kCodeSeveral = "several-servos";    // one servo needed, several answer

// {"status": status, "error": {"code", "message", "hint"}}.
nlohmann::json ErrorJson(int status, const std::string& code, const std::string& message,
                         const std::string& hint);

// "tunedeck-cli doctor --port PORT finds out why", with the port as given (PORT when none).
std::string DoctorHint(const std::string& port);

// The doctor's code for how the bus's last exchange ended ("no-answer", ...), or device-error.
std::string BusFailureCode(const DeviceBus& bus);

// While one lives, Ctrl-C and SIGTERM only set a flag, so a command can stop where nothing is
// half written; without SA_RESTART, a read waiting for the user's answer ends as well. The
// handlers there were before come back when it goes.
class StopSignals {
 public:
  StopSignals();  // clears the flag
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // A signal came since the last StopSignals was made.
  static bool Stopped();

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// ISO 8601 in local time with its offset: 2026-12-16T13:40:12.123456+01:00.
std::string IsoTime(std::chrono::system_clock::time_point time);

// Colour for OK, NG and warnings on a terminal.
enum class Tone { kOk, kBad, kWarning };
// WHEN is auto, always or never; auto: standard output is a terminal and NO_COLOR is unset.
bool ColourWanted(const std::string& when, int fd);
// `text` in the tone's colour when `colour`, else unchanged.
std::string Paint(const std::string& text, Tone tone, bool colour);

// A write's changes, parameter by parameter and the offset ("STR1 60 -> 90"): as JSON
// {"parameters": [...], "bytes": [...]}, and as indented lines ("  no change" when nothing
// differs) naming only the bytes the editor does not show when `before` is given, else every
// changed byte.
nlohmann::json ChangesJson(const BlockChanges& changes);
std::string ChangesText(const BlockChanges& changes, const ParameterBlock* before);

// The changed bytes that no parameter or the offset shows (changing one alone moves no decoded
// value): reserved bytes and the like.
std::vector<ByteChange> UnshownBytes(const BlockChanges& changes, const ParameterBlock& before);

// What the window's editor shows for a block.
ParameterValues ShownValues(const ParameterBlock& block);

// --dry-run on a writing command: read, show what would change, write nothing.
CLI::Option* AddDryRunFlag(CLI::App* command, bool& dry_run);

}  // namespace tunedeck
