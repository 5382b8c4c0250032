/*
 * Turns results, errors and block changes into the JSON and text that commands print, and holds
 * the process-wide flag that stop signals set. ChangesJson passes on every change it is given,
 * while ChangesText can first narrow the byte list through UnshownBytes. The stop flag is shared
 * by all StopSignals objects, and making one clears it, so a second guard made inside the first
 * would wipe a stop already received.
 */
#include "cli/output.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/device/device_bus.h"
#include "core/device/traffic_trace.h"
#include "core/doctor/diagnosis.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

nlohmann::json ErrorJson(int status, const std::string& code, const std::string& message,
                         const std::string& hint) {
  return {{"status", status}, {"error", {{"code", code}, {"message", message}, {"hint", hint}}}};
}

std::string DoctorHint(const std::string& port) {
  return "tunedeck-cli doctor --port " + (port.empty() ? std::string("PORT") : port) +
         " finds out why";
}

// Looks only at the bus's last exchange, so call it before anything else is sent, or the code
// describes the wrong failure.
std::string BusFailureCode(const DeviceBus& bus) {
  const std::optional<FindingCode> code = ClassifyExchange(bus.Last(), bus.LastFrame());
  return code ? FindingCodeName(*code) : kCodeDevice;
}

namespace {

std::atomic<bool> g_stop_signal{false};

// Runs in signal context, so it does nothing beyond storing the flag; the command polls Stopped()
// and does its own clean-up.
void OnStopSignal(int) {
  g_stop_signal = true;
}

}  // namespace

StopSignals::StopSignals() {
  // Cleared before the handlers go in: the other way round, a signal arriving between the two
  // steps would be wiped.
  g_stop_signal = false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

bool StopSignals::Stopped() {
  return g_stop_signal;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  return LocalTimeText(time, true);
}

bool ColourWanted(const std::string& when, int fd) {
  if (when == "always") {
    return true;
  }
  if (when == "never") {
    return false;
  }
  // An empty NO_COLOR counts as unset, so NO_COLOR= still gives colour on a terminal.
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && ::isatty(fd) == 1;
}

std::string Paint(const std::string& text, Tone tone, bool colour) {
  if (!colour) {
    return text;
  }
  const char* start = tone == Tone::kOk ? "\033[32m" : tone == Tone::kBad ? "\033[31m" : "\033[33m";
  return start + text + "\033[0m";
}

nlohmann::json ChangesJson(const BlockChanges& changes) {
  nlohmann::json parameters = nlohmann::json::array();
  for (const ParameterChange& c : changes.parameters) {
    parameters.push_back({{"name", c.name}, {"before", c.before}, {"after", c.after}});
  }
  nlohmann::json bytes = nlohmann::json::array();
  for (const ByteChange& c : changes.bytes) {
    bytes.push_back({{"index", c.index}, {"before", c.before}, {"after", c.after}});
  }
  return {{"parameters", parameters}, {"bytes", bytes}};
}

std::vector<ByteChange> UnshownBytes(const BlockChanges& changes, const ParameterBlock& before) {
  const ParameterValues shown = DecodeParameterValues(before);
  std::vector<ByteChange> unshown;
  for (const ByteChange& c : changes.bytes) {
    // Each byte is tried alone on a fresh copy of `before`. If bytes 3 and 7 changed and only 3
    // moves a decoded value, just 7 is returned.
    ParameterBlock one = before;
    one[c.index] = c.after;
    if (DecodeParameterValues(one) == shown) {
      unshown.push_back(c);
    }
  }
  return unshown;
}

std::string ChangesText(const BlockChanges& changes, const ParameterBlock* before) {
  if (changes.parameters.empty() && changes.bytes.empty()) {
    return "  no change\n";
  }
  // The early return above tests the full changes, so bytes dropped here never turn into "no
  // change".
  const BlockChanges listed{changes.parameters,
                            before ? UnshownBytes(changes, *before) : changes.bytes};
  std::string text;
  for (const std::string& line : ChangeLines(listed)) {
    text += "  " + line + "\n";
  }
  return text;
}

// Clamping means two different blocks can give equal values, so equality here does not prove equal
// bytes.
ParameterValues ShownValues(const ParameterBlock& block) {
  return ClampToEditorRanges(DecodeParameterValues(block));
}

CLI::Option* AddDryRunFlag(CLI::App* command, bool& dry_run) {
  return command->add_flag("--dry-run", dry_run,
                           "read the device and show what would change; write nothing");
}

}  // namespace tunedeck
