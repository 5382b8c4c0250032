/*
 * Holds what one command run shares: the options, the output streams, and a serial bus that stays
 * closed until a command first asks for it. Bus() resolves the port, opens it together with a
 * trace file if one was named, and keeps the result for later calls; DeviceId and LoneId go
 * through it. PortPath() is empty until then. Results leave through Emit, failures as a CliError
 * with an exit status.
 */
#include "cli/cli_context.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "cli/output.h"
#include "core/device/bus_port.h"
#include "core/device/scan.h"
#include "core/ini/settings_location.h"
#include "core/serial/comm_x.h"

namespace tunedeck {

std::vector<std::int32_t> IdsOption(const std::string& given) {
  std::string error;
  std::optional<std::vector<std::int32_t>> ids = ParseIdRange(given, error);
  if (!ids) {
    throw CliError(kExitUsage, "--ids: " + error);
  }
  // *ids is an lvalue, so without std::move the vector would be copied.
  return std::move(*ids);
}

CliContext::CliContext(std::ostream& out_stream, std::ostream& err_stream)
    : out(out_stream), err(err_stream) {}

CliContext::~CliContext() {
  // The bus was built on *comm_ and the trace pointer, so it goes before them. comm_ is null when
  // no port was opened.
  bus_.reset();
  if (comm_) {
    comm_->Close();
  }
}

DeviceBus& CliContext::Bus() {
  if (bus_) {
    return *bus_;
  }
  const std::string port = GivenPort();
  if (port.empty()) {
    throw CliError(kExitUsage,
                   "no port given: use --port PORT or set the environment variable TUNEDECK_PORT "
                   "(`tunedeck-cli ports` lists the serial devices)");
  }
  // A command runs one exchange at a time and handles no line events: writes and waits happen
  // on this thread.
  BusPort opened = OpenBusPort(port, SettingsFileLocation(ExecutableDirectory()),
                               options.timeout_ms, [this](const std::string&) {
                                 if (!options.trace.empty()) {
                                   std::string error;
                                   // Must be set before the DeviceBus below is given its pointer;
                                   // without a trace file that pointer is null.
                                   trace_ = TrafficTrace::Open(options.trace, error);
                                   if (!trace_) {
                                     throw CliError(kExitUsage, error);
                                   }
                                 }
                               });
  if (!opened.Ok()) {
    if (opened.path.empty()) {  // the argument names no device
      throw CliError(kExitPort, opened.message, opened.code);
    }
    throw CliError(kExitPort, opened.message, opened.code, DoctorHint(port));
  }
  comm_ = std::move(opened.comm);
  port_path_ = opened.path;
  bus_ = std::make_unique<DeviceBus>(*comm_, port_path_, trace_.get());
  return *bus_;
}

void CliContext::BeginDryRun() {
  dry_run = true;
  // Returning false refuses the write. The assignment replaces a hook set earlier, so call this
  // before write_hook is handed on.
  write_hook = [](const PendingBlockWrite&) { return false; };
}

std::int32_t CliContext::DeviceId(std::optional<std::int32_t> id) {
  // Opened even when the ID is given, so a port error surfaces here and PortPath() is ready for
  // messages.
  Bus();
  if (id) {
    return *id;
  }
  return LoneId(LoneUse::kCommand);
}

std::int32_t CliContext::LoneId(LoneUse use) {
  // On a robot every servo answers the ID read at once; only the census tells them apart.
  const LoneServo lone = FindLoneServo(Bus(), {}, use);
  if (!lone.Ok()) {
    // When naming an ID settles it, the user can fix the command line: status 2. Otherwise the
    // trouble is on the line: status 1.
    throw CliError(lone.NeedsId() ? kExitUsage : kExitDevice, lone.Problem(), lone.Code(),
                   lone.NeedsId() ? "`tunedeck-cli scan` lists the servos on the bus"
                                  : DoctorHint(GivenPort()));
  }
  return lone.id;
}

std::string CliContext::GivenPort() const {
  if (!options.port.empty()) {
    return options.port;
  }
  const char* env = std::getenv("TUNEDECK_PORT");
  return env ? env : "";
}

bool CliContext::Colour() const {
  // Compares addresses: descriptor 1 belongs to std::cout, and a different stream passes -1
  // instead.
  return ColourWanted(options.color, &out == &std::cout ? 1 : -1);
}

void CliContext::Emit(const nlohmann::json& json, const std::string& text, int status) {
  if (options.json) {
    // The extra fields go into a copy; a value that is not an object is printed as it came.
    nlohmann::json with = json;
    if (with.is_object()) {
      if (!with.contains("status")) {
        with["status"] = status;
      }
      if (bus_ && !with.contains("port")) {
        with["port"] = port_path_;
      }
      if (!snapshots.empty()) {
        with["snapshots"] = snapshots;
      }
    }
    out << with.dump() << '\n';
  } else {
    out << text;
    for (const std::string& path : snapshots) {
      out << "snapshot " << path << '\n';
    }
  }
  out.flush();
}

void CliContext::DeviceFailed(const std::string& what) {
  std::string how = "no answer";
  if (bus_) {
    const Transfer& last = bus_->Last();
    how = TransferResultName(last.result);
    if (last.result == TransferResult::kShort) {
      // The line's echo alone: the device said nothing.
      how = last.received.size() <= bus_->LastFrame().size()
                ? std::string("no answer")
                : how + " (" + std::to_string(last.received.size()) + " bytes)";
    }
  }
  throw CliError(kExitDevice,
                 what + " failed on " + port_path_ + ": " + how +
                     // A robot has many servos on its line: the advice fits a chain as well.
                     ". Check the power, the wiring and the ID (`tunedeck-cli scan` lists the "
                     "IDs that answer)",
                 bus_ ? BusFailureCode(*bus_) : std::string(kCodeDevice), DoctorHint(GivenPort()));
}

}  // namespace tunedeck
