// Every command's --json output, success and failure, against the shape docs/cli-json.md gives:
// one object, its status the exit code, an error object exactly on failure, the shared names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/ini/parameter_file.h"

namespace tunedeck {
namespace {

using nlohmann::json;

// The silent state is only applied after the preparatory write has succeeded, so each case starts
// with a device that answers.
enum class Device { kHealthy, kSilent };

// One row of the table: the arguments that follow --json, the state of the device, and what the
// run must give back.
struct JsonCase {
  const char* name;
  std::vector<std::string> args;  // PORT, FILE (a .VXP), SNAP (a snapshot), PROFILE replaced
  Device device;
  int status;
  // Null means that no error object may appear, whatever the exit code: DiffDiffers ends with
  // status 1 and still carries no error.
  const char* code;               // the error's code on failure
  // Only absence is a failure. Further keys in the object pass, and an empty list asks for nothing
  // beyond status and the error rules.
  std::vector<const char*> keys;  // keys the object must hold
};

// Used with regex_match, so the whole string must fit. The offset from UTC is required as a sign
// and hh:mm: 2024-05-01T12:00:00.5+02:00 fits, the same time ending in Z does not.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)");
// The closed list of error codes. A new code has to be added here as well as in the case that
// expects it.
const char* const kCodes[] = {"no-such-device",
                              "permission-denied",
                              "port-busy",
                              "not-serial-port",
                              "port-open-failed",
                              "no-echo",
                              "no-answer",
                              "wrong-echo",
                              "short-answer",
                              "long-answer",
                              "garbled-answer",
                              "line-errors",
                              "port-error",
                              "verify-failed",
                              "write-refused",
                              "snapshot-failed",
                              "line-incomplete",
                              "device-error",
                              "file-error",
                              "usage"};

// The shared names, wherever they appear in the object.
void CheckNames(const json& j, const std::string& where) {
  // Elements keep the path of their array, without an index. An entry of the top-level ports list
  // is therefore checked with the path ".ports", which the test for millis, micros and path relies
  // on.
  if (j.is_array()) {
    for (const json& e : j) {
      CheckNames(e, where);
    }
    return;
  }
  if (!j.is_object()) {
    return;
  }
  for (const auto& [key, value] : j.items()) {
    const std::string at = where + "." + key;
    // The path must match exactly: these three names pass directly inside an entry of the
    // top-level ports list, and fail one level deeper or under another key.
    EXPECT_TRUE((key != "millis" && key != "micros" && key != "path") || where == ".ports")
        << at << ": a name the schema does not use";
    // A null id is let through here. Otherwise it must be an integer from 0 to 31, so 32, the text
    // "3" and the fraction 3.5 fail.
    if (key == "id" && !value.is_null()) {
      EXPECT_TRUE(value.is_number_integer() && value >= 0 && value <= 31) << at << " " << value;
    } else if (key == "time") {
      // The type is tested first because get<std::string>() throws on a value that is not a
      // string.
      EXPECT_TRUE(value.is_string() && std::regex_match(value.get<std::string>(), kIsoTime))
          << at << " " << value;
    } else if (key.size() > 3 && key.compare(key.size() - 3, 3, "_ms") == 0) {
      // The length test stands before the compare because key.size() - 3 would wrap around for a
      // shorter key and compare would throw. duration_ms is checked here, a bare _ms is not.
      EXPECT_TRUE(value.is_number()) << at;
    } else if (key == "changes") {
      // A failed ASSERT leaves only this call: the other keys of this object go unchecked, while
      // the callers carry on with theirs.
      ASSERT_TRUE(value.is_object() && value["parameters"].is_array() && value["bytes"].is_array())
          << at << " " << value;
      for (const json& c : value["parameters"]) {
        EXPECT_TRUE(c["name"].is_string() && c["before"].is_number_integer() &&
                    c["after"].is_number_integer())
            << at << " " << c;
      }
    } else if (key == "parameters" && where.find(".changes") == std::string::npos) {
      // Outside changes, parameters is a complete set, an object with one entry per known key.
      // Inside changes the same name is a list of before and after values, which the path test
      // keeps out of this branch.
      ASSERT_TRUE(value.is_object()) << at;
      EXPECT_EQ(value.size(), kParameterKeyCount) << at;
    } else if (key == "port" || key == "snapshot") {
      EXPECT_TRUE(value.is_string()) << at;
    }
    // Every value is descended into, also one that was just checked by name, so shared names are
    // found at any depth.
    CheckNames(value, at);
  }
}

// WithParamInterface adds only the parameter, since CliTest already brings the gtest fixture.
// TestWithParam would add a second one.
class JsonSchemaTest : public CliTest, public ::testing::WithParamInterface<JsonCase> {};

// Runs one row: make a snapshot and the input files, silence the device if asked, run the command,
// then check the outer object before its nested names. The early checks are ASSERTs because the
// later ones read what they establish.
TEST_P(JsonSchemaTest, OneObjectOfTheDocumentedShape) {
  const JsonCase& c = GetParam();
  // A snapshot to restore and compare, from a write made before the case runs.
  const ProcessRun set = CliOnPort({"set", "STR1=90"});
  ASSERT_EQ(set.status, 0) << Describe(set);
  // The offset 9 skips "snapshot " and keeps the slash, and the same 9 is taken off the length.
  // For "snapshot /a/b" at position 0 the newline is at 13, so 13 - 0 - 9 = 4 characters remain:
  // "/a/b".
  const std::string snapshot = set.out.substr(
      set.out.find("snapshot /") + 9,
      set.out.find('\n', set.out.find("snapshot /")) - set.out.find("snapshot /") - 9);
  // All fourteen keys are given, as the Program case has to succeed. The same file serves as the
  // wrong kind of input for LineBadProfile and PlayBadFile.
  WriteText(dir_.File("arm.VXP"),
            "[Corvane]\r\nSTR1=70\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
            "LIM_R=5000\r\n");
  WriteText(dir_.File("robot.ini"), "[Robot]\nName=arm\n[Joint.base]\nID=3\n");
  // This must follow the set command above: a silent device would fail that write, and there would
  // be no snapshot path to cut out.
  if (c.device == Device::kSilent) {
    device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  }
  std::vector<std::string> args{"--json"};
  for (const std::string& a : c.args) {
    // A placeholder is replaced only when it is the whole argument. OUT becomes a path that
    // nothing here has written yet.
    args.push_back(a == "PORT"      ? port_
                   : a == "FILE"    ? dir_.File("arm.VXP")
                   : a == "SNAP"    ? snapshot
                   : a == "PROFILE" ? dir_.File("robot.ini")
                   : a == "OUT"     ? dir_.File("robot-backup.ini")
                                    : a);
  }
  // The rows that need a port bring their own --port, because others must run without one or with
  // one that does not exist.
  const ProcessRun r = Cli(args);
  ASSERT_EQ(r.status, c.status) << Describe(r);
  // Exactly one newline means the object stands on a single line and no other text line is printed
  // beside it.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one object: " << r.out;
  const json j = json::parse(r.out);
  ASSERT_TRUE(j.is_object()) << j;
  EXPECT_EQ(j["status"], c.status) << j;
  for (const char* key : c.keys) {
    EXPECT_TRUE(j.contains(key)) << key << " missing from " << j;
  }
  const bool failure = c.code != nullptr;
  // This has to be an ASSERT: the block below reads j["error"], which a const object must already
  // hold.
  ASSERT_EQ(j.contains("error"), failure) << j;
  if (failure) {
    const json& e = j["error"];
    EXPECT_EQ(e["code"], c.code) << j;
    // Catches a row whose own expected code is missing from the list, which the comparison above
    // would let pass.
    EXPECT_TRUE(std::find(std::begin(kCodes), std::end(kCodes), e["code"]) != std::end(kCodes))
        << e["code"] << " is not a documented code";
    EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty()) << j;
    EXPECT_TRUE(e["hint"].is_string() && !e["hint"].get<std::string>().empty()) << j;
    // When the device does not answer, the hint is fixed word for word and repeats the port of
    // this run, so it can be pasted as a command.
    if (c.status == 1 && c.device == Device::kSilent) {
      EXPECT_EQ(e["hint"], "tunedeck-cli doctor --port " + port_ + " finds out why") << j;
    }
  }
  // Successful objects without a top-level id are not asked for a port.
  if (c.device == Device::kHealthy && c.status == 0 && j.contains("id")) {
    EXPECT_EQ(j["port"], port_) << "a command that opened the port names it";
  }
  // The path starts empty, so a top-level key gets a leading dot, as in ".ports".
  CheckNames(j, "");
}

using K = std::vector<const char*>;
const Device kOk = Device::kHealthy;
const Device kMute = Device::kSilent;

// The healthy device answers as ID 3: a scan of 3 finds it and a scan of 5 ends in device-error.
// In these rows a failure at the device exits with 1, bad usage or input with 2 and a missing port
// with 3.
const JsonCase kCases[] = {
    {"Ports", {"ports"}, kOk, 0, nullptr, K{"ports"}},
    {"PortsUsage", {"ports", "extra"}, kOk, 2, "usage", K{}},
    {"Id", {"--port", "PORT", "id"}, kOk, 0, nullptr, K{"id", "port"}},
    {"IdSilent", {"--port", "PORT", "id"}, kMute, 1, "no-answer", K{"port"}},
    {"IdSet", {"--port", "PORT", "id", "--set", "3"}, kOk, 0, nullptr, K{"id", "written"}},
    {"IdSetSilent", {"--port", "PORT", "id", "--set", "3"}, kMute, 1, "no-answer", K{}},
    {"Read", {"--port", "PORT", "read"}, kOk, 0, nullptr, K{"id", "parameters", "offset", "block"}},
    {"ReadSilent", {"--port", "PORT", "read", "--id", "3"}, kMute, 1, "no-answer", K{}},
    {"Program", {"--port", "PORT", "program", "FILE"}, kOk, 0, nullptr, K{"id", "parameters"}},
    {"ProgramNoFile", {"--port", "PORT", "program", "/no/such.VXP"}, kOk, 2, "usage", K{}},
    {"Set", {"--port", "PORT", "set", "STR1=80"}, kOk, 0, nullptr, K{"id", "parameters"}},
    {"SetSilent", {"--port", "PORT", "set", "STR1=80"}, kMute, 1, "no-answer", K{}},
    {"Move", {"--port", "PORT", "move", "7000"}, kOk, 0, nullptr, K{"id", "move"}},
    {"MoveSilent", {"--port", "PORT", "move", "7000"}, kMute, 1, "no-answer", K{}},
    {"Stretch", {"--port", "PORT", "stretch", "50"}, kOk, 0, nullptr, K{"id", "stretch"}},
    {"StretchUsage", {"--port", "PORT", "stretch", "x"}, kOk, 2, "usage", K{}},
    {"Speed", {"--port", "PORT", "speed", "50"}, kOk, 0, nullptr, K{"id", "speed"}},
    {"SpeedSilent", {"--port", "PORT", "speed", "50", "--id", "3"}, kMute, 1, "no-answer", K{}},
    {"Free", {"--port", "PORT", "free"}, kOk, 0, nullptr, K{"id", "position"}},
    {"FreeSilent", {"--port", "PORT", "free", "--id", "3"}, kMute, 1, "no-answer", K{}},
    {"Watch", {"--port", "PORT", "watch", "--count", "1"}, kOk, 0, nullptr, K{"time", "id"}},
    {"WatchSilent", {"--port", "PORT", "watch", "--count", "1"}, kMute, 1, "no-answer", K{}},
    {"Offset", {"--port", "PORT", "offset", "+1"}, kOk, 0, nullptr, K{"id", "offset"}},
    {"OffsetSilent", {"--port", "PORT", "offset", "+1"}, kMute, 1, "no-answer", K{}},
    {"ProgramDry",
     {"--port", "PORT", "program", "FILE", "--dry-run"},
     kOk,
     0,
     nullptr,
     K{"id", "parameters", "dry_run", "written", "changes"}},
    {"OffsetDry",
     {"--port", "PORT", "offset", "+1", "--dry-run"},
     kOk,
     0,
     nullptr,
     K{"id", "offset", "before", "dry_run", "written", "changes"}},
    {"IdSetDry",
     {"--port", "PORT", "id", "--set", "5", "--dry-run"},
     kOk,
     0,
     nullptr,
     K{"id", "dry_run", "written", "changes"}},
    {"RestoreDrySilent",
     {"--port", "PORT", "restore", "SNAP", "--id", "3", "--dry-run"},
     kMute,
     1,
     "no-answer",
     K{}},
    {"History", {"history"}, kOk, 0, nullptr, K{"snapshots"}},
    {"HistoryUsage", {"history", "--limit", "x"}, kOk, 2, "usage", K{}},
    {"Restore", {"--port", "PORT", "restore", "SNAP"}, kOk, 0, nullptr, K{"id", "changes"}},
    {"RestoreSilent", {"--port", "PORT", "restore", "SNAP"}, kMute, 1, "no-answer", K{}},
    {"DiffSame", {"diff", "SNAP", "SNAP"}, kOk, 0, nullptr, K{"same", "changes"}},
    {"DiffDiffers", {"diff", "SNAP", "FILE"}, kOk, 1, nullptr, K{"same", "changes"}},
    {"DiffSilent", {"--port", "PORT", "diff", "SNAP"}, kMute, 1, "no-answer", K{}},
    {"Doctor", {"--port", "PORT", "doctor"}, kOk, 0, nullptr, K{"diagnoses"}},
    {"DoctorNoDevice",
     {"--port", "/dev/tunedeck-none", "doctor"},
     kOk,
     3,
     "no-such-device",
     K{"diagnoses"}},
    {"PortMissing", {"--port", "/dev/tunedeck-none", "read"}, kOk, 3, "no-such-device", K{}},
    {"Line",
     {"--port", "PORT", "line", "PROFILE", "--yes", "--wait", "1"},
     kOk,
     0,
     nullptr,
     K{"joints", "complete"}},
    {"LineBadProfile", {"--port", "PORT", "line", "FILE", "--yes"}, kOk, 2, "usage", K{}},
    {"Scan",
     {"--port", "PORT", "scan", "--ids", "3"},
     kOk,
     0,
     nullptr,
     K{"servos", "shared", "duration_ms"}},
    {"ScanEmptyBus", {"--port", "PORT", "scan", "--ids", "5"}, kOk, 1, "device-error", K{}},
    {"Backup",
     {"--port", "PORT", "backup", "--ids", "3", "-o", "OUT"},
     kOk,
     0,
     nullptr,
     K{"file", "ids"}},
    {"BackupUsage", {"--port", "PORT", "backup"}, kOk, 2, "usage", K{}},
    {"ReplaceUsage", {"--port", "PORT", "replace", "--id", "3"}, kOk, 2, "usage", K{}},
    {"TeachUsage", {"--port", "PORT", "teach", "--margin", "x"}, kOk, 2, "usage", K{}},
    {"Hold", {"--port", "PORT", "hold", "--id", "3"}, kOk, 0, nullptr, K{"joints", "held_all"}},
    {"HoldSilent", {"--port", "PORT", "hold", "--id", "3"}, kMute, 1, "no-answer", K{"joints"}},
    {"Pose",
     {"--port", "PORT", "pose", "OUT", "stand", "--yes"},
     kOk,
     0,
     nullptr,
     K{"file", "ids", "poses", "held"}},
    {"PlayBadFile", {"--port", "PORT", "play", "FILE"}, kOk, 2, "usage", K{}},
    {"UsageOfTheCommandLine", {"read", "--id", "1", "--id", "2"}, kOk, 2, "usage", K{}},
};

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cli, JsonSchemaTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
