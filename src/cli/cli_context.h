#pragma once
// What every tunedeck-cli command shares: the global options, the output streams, and the bus,
// opened on first use. Commands report failure by throwing CliError with the exit status.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/device_bus.h"
#include "core/device/lone_servo.h"
#include "core/device/sequences.h"
#include "core/device/traffic_trace.h"

namespace tunedeck {

class TCommX;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDevice = 1;  // no answer, a wrong answer, or a verify difference
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPort = 3;  // the port cannot be opened

// `code` is the stable word of --json's error object (empty: one by the status), `hint` what
// to do next (may be empty).
class CliError : public std::runtime_error {
 public:
  CliError(int status, const std::string& message, std::string code = {}, std::string hint = {})
      : std::runtime_error(message),
        status_(status),
        code_(std::move(code)),
        hint_(std::move(hint)) {}
  int Status() const { return status_; }
  const std::string& Code() const { return code_; }
  const std::string& Hint() const { return hint_; }

 private:
  int status_;
  std::string code_;
  std::string hint_;
};

struct CliOptions {
  std::string port;   // as given; empty: TUNEDECK_PORT
  bool json = false;  // one JSON object per command (per line for watch)
  std::string trace;  // traffic trace file, empty for none
  std::int32_t timeout_ms = 100;
  std::string color = "auto";  // auto, always, never
  bool no_snapshot = false;    // the global --no-snapshot
};

// --ids as given: IDs and ranges ("1,4,9", "3-5,9"), each once. CliError 2 naming the option
// for anything else.
std::vector<std::int32_t> IdsOption(const std::string& given);

class CliContext {
 public:
  CliContext(std::ostream& out, std::ostream& err);
  ~CliContext();
  CliContext(const CliContext&) = delete;
  CliContext& operator=(const CliContext&) = delete;

  CliOptions options;
  std::ostream& out;
  std::ostream& err;
  // Called before every block write; others plug in here (a snapshot of the block replaced).
  BlockWriteHook write_hook;
  // Snapshots the command's block writes left, in order; Emit shows them.
  std::vector<std::string> snapshots;
  // --dry-run: every block write is refused before it goes out (so no snapshot is kept either);
  // the refused outcome still holds the block read and the block that would have been written.
  bool dry_run = false;
  void BeginDryRun();

  // The bus on the resolved port, opened on first use. CliError 2 without a port, 3 when it
  // cannot be opened.
  DeviceBus& Bus();
  // The device path in use (after Bus()).
  const std::string& PortPath() const { return port_path_; }

  // `id` when given (nothing is sent for it), else the one servo on the line:
  // LoneId(LoneUse::kCommand).
  std::int32_t DeviceId(std::optional<std::int32_t> id);
  // The ID of the one servo on the line, found by the census and confirmed by the ID read; else
  // the census's verdict: CliError 2 "3 servos answer (1, 4, 9): give --id N" (several-servos)
  // when naming the servo settles it, CliError 1 otherwise ("no servo answers ...").
  std::int32_t LoneId(LoneUse use);

  // Prints `json` on --json, else `text` (which ends in a newline when not empty), each with the
  // snapshots kept so far. The JSON object gets the exit `status` and, once the bus is open,
  // the `port`, unless it has them.
  void Emit(const nlohmann::json& json, const std::string& text, int status = 0);
  // Colour for standard output (--color, NO_COLOR, a terminal).
  bool Colour() const;
  // The port as the user gave it (--port or TUNEDECK_PORT), empty when none.
  std::string GivenPort() const;
  // CliError 1 naming the operation, the port and how the last exchange ended.
  [[noreturn]] void DeviceFailed(const std::string& what);

 private:
  std::unique_ptr<TrafficTrace> trace_;
  std::unique_ptr<TCommX> comm_;
  std::unique_ptr<DeviceBus> bus_;
  std::string port_path_;
};

}  // namespace tunedeck
