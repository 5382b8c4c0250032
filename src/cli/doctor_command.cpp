/*
 * Registers the doctor subcommand, which diagnoses one serial port or every one present and
 * reports the result as JSON and as text. The callback settles on a port, collects a Diagnosis for
 * each port examined, derives one exit status from all of them, and renders both forms from the
 * same list. DiagnosisJson makes the JSON entries, while the text comes from DiagnosisText and has
 * its severity labels painted afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "core/device/port_argument.h"
#include "core/device/scan.h"
#include "core/doctor/diagnosis.h"
#include "core/ini/settings_location.h"

namespace tunedeck {

namespace {

using nlohmann::json;

json DiagnosisJson(const Diagnosis& d) {
  json findings = json::array();
  for (const Finding& f : d.findings) {
    findings.push_back({{"code", FindingCodeName(f.code)},
                        {"severity", SeverityName(f.severity)},
                        {"cause", f.cause},
                        {"fix", f.fix},
                        {"details", f.details}});
  }
  json timings = json::array();
  for (const ExchangeTime& t : d.timings) {
    // Microseconds become milliseconds with their fraction: 1500 is written as 1.5.
    timings.push_back({{"what", t.what},
                       {"duration_ms", static_cast<double>(t.micros) / 1000.0},
                       {"wire_ms", static_cast<double>(t.wire_micros) / 1000.0}});
  }
  // An absent ID is null, so it cannot be taken for a real ID of 0.
  return {{"port", d.port},
          {"port_opened", d.port_opened},
          {"device_answered", d.device_answered},
          {"id", d.id ? json(*d.id) : json(nullptr)},
          {"ids", d.ids},
          {"findings", findings},
          {"timings", timings}};
}

}  // namespace

void AddDoctorCommand(CLI::App& app, CliContext& ctx, CommandTable& table) {
  CLI::App* sub = app.add_subcommand(
      "doctor",
      "find out why no servo answers, and what to do: the port, the adapter, the device and the "
      "USB latency (every serial device present unless --port or $TUNEDECK_PORT names one)");
  table.emplace_back(sub, [&ctx] {
    std::string port = ctx.options.port;
    // The --port option wins over TUNEDECK_PORT; a variable that is set but empty counts as unset
    // and leads to DiagnoseAll.
    if (port.empty()) {
      if (const char* env = std::getenv("TUNEDECK_PORT")) {
        port = env;
      }
    }
    DoctorEnvironment env;
    env.time_out_ms = ctx.options.timeout_ms;
    // A robot's servos all answer the ID read at once: the scan tells them apart first.
    env.scan = &ScanForDoctor;
    std::vector<Diagnosis> diagnoses;
    if (port.empty()) {
      diagnoses = DiagnoseAll(env);
    } else {
      PortArgumentContext where;
      where.settings_file = SettingsFileLocation(ExecutableDirectory());
      std::string error;
      const std::optional<std::string> path = ResolvePortArgument(port, where, error);
      if (!path) {
        throw CliError(kExitPort, error);
      }
      diagnoses.push_back(Diagnose(*path, env));
    }
    const int status = DoctorExitCode(diagnoses);
    json list = json::array();
    std::string text;
    for (const Diagnosis& d : diagnoses) {
      list.push_back(DiagnosisJson(d));
      text += DiagnosisText(d);
    }
    // The severity labels in colour, where colour is wanted.
    for (const auto& [label, tone] :
         {std::pair{"  error: ", Tone::kBad}, std::pair{"  warning: ", Tone::kWarning}}) {
      // Strips the two leading spaces and the trailing colon and space: "  error: " has 9
      // characters, so 5 from position 2 leave "error".
      const std::string word = std::string(label).substr(2, std::string(label).size() - 4);
      const std::string painted = "  " + Paint(word, tone, ctx.Colour()) + ": ";
      // The search resumes after the replacement; if painting leaves the word as it was, starting
      // again at `at` would find the same label for ever.
      for (std::size_t at = text.find(label); at != std::string::npos;
           at = text.find(label, at + painted.size())) {
        text.replace(at, std::string(label).size(), painted);
      }
    }
    json j{{"diagnoses", list}, {"status", status}};
    if (status != kExitOk) {
      // The first error found, as every failing command reports one.
      for (const Diagnosis& d : diagnoses) {
        const auto f = std::find_if(d.findings.begin(), d.findings.end(), [](const Finding& f) {
          return f.severity == Severity::kError;
        });
        // Only the first error across all ports is kept; with no finding of error severity, the
        // JSON has no "error" entry.
        if (f != d.findings.end() && !j.contains("error")) {
          j["error"] = {
              {"code", FindingCodeName(f->code)}, {"message", f->cause}, {"hint", f->fix}};
        }
      }
    }
    ctx.Emit(j, text);
    return status;
  });
}

}  // namespace tunedeck
