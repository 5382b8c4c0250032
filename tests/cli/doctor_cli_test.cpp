// tunedeck-cli doctor end to end: each situation on a real line to its finding and exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string>

#include "cli/cli_run.h"

namespace tunedeck {
namespace {

using nlohmann::json;

struct DoctorCase {
  const char* name;
  std::optional<FaultKind> fault;
  const char* port;  // nullptr: the virtual device's
  int status;
  const char* code;  // a finding the report must hold
};

class DoctorCliTest : public CliTest, public ::testing::WithParamInterface<DoctorCase> {};

TEST_P(DoctorCliTest, FindsTheCauseAndExitsAsDocumented) {
  const DoctorCase& c = GetParam();
  if (c.fault) {
    device_->InjectFault(Fault(*c.fault, Fault::kEveryFrame));
  }
  const ProcessRun r = Cli({"--json", "--port", c.port ? c.port : port_, "doctor"});
  ASSERT_EQ(r.status, c.status) << Describe(r);
  const json j = json::parse(r.out);
  ASSERT_EQ(j["diagnoses"].size(), 1u) << j;
  const json& d = j["diagnoses"][0];
  bool found = false;
  for (const json& f : d["findings"]) {
    found |= f["code"] == c.code;
  }
  EXPECT_TRUE(found) << c.code << " not in " << d.dump(2);
  EXPECT_EQ(d["device_answered"], c.status == 0);
  EXPECT_EQ(j["status"], c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DoctorCliTest,
    ::testing::Values(DoctorCase{"Healthy", std::nullopt, nullptr, 0, "device-answered"},
                      DoctorCase{"Silent", FaultKind::kSilent, nullptr, 1, "no-answer"},
                      DoctorCase{"NoEcho", FaultKind::kNoEcho, nullptr, 1, "no-echo"},
                      DoctorCase{"WrongEcho", FaultKind::kWrongEcho, nullptr, 1, "wrong-echo"},
                      DoctorCase{"MissingPort", std::nullopt, "/dev/tunedeck-no-such-tty", 3,
                                 "no-such-device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, DoctorTextSaysCauseAndFix) {
  const ProcessRun missing = Cli({"--port", "/dev/tunedeck-no-such-tty", "doctor"});
  EXPECT_EQ(missing.status, 3) << Describe(missing);
  EXPECT_NE(missing.out.find("error: There is no device at /dev/tunedeck-no-such-tty."),
            std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find("Fix: "), std::string::npos) << missing.out;

  const ProcessRun healthy = CliOnPort({"doctor"});
  EXPECT_EQ(healthy.status, 0) << Describe(healthy);
  EXPECT_NE(healthy.out.find("Device ID 3 answered"), std::string::npos) << healthy.out;
  // A port number that leads nowhere is the port's fault, as for every other command.
  const ProcessRun com = Cli({"--port", "COM99", "doctor"});
  EXPECT_EQ(com.status, 3) << Describe(com);
  EXPECT_NE(com.err.find("COM99"), std::string::npos) << com.err;
}

// On a robot every servo answers the ID read at once: no fault. The scan names them; an ID two
// devices share is the one finding.
TEST(DoctorChain, AHealthyChainIsOkAndASharedIdIsNamed) {
  DeviceOptions options;
  options.ids = {1, 4, 9};
  options.chain = true;
  options.pace = false;
  VirtualDevice chain(options);
  const std::string port = chain.Start();
  const ProcessRun text = Cli({"--port", port, "doctor"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  EXPECT_NE(text.out.find("\n  ok: 3 servos answer (1, 4, 9).\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("error"), std::string::npos) << text.out;

  const ProcessRun r = Cli({"--json", "--port", port, "doctor"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json d = json::parse(r.out)["diagnoses"][0];
  EXPECT_EQ(d["ids"], json({1, 4, 9}));
  EXPECT_EQ(d["device_answered"], true);
  ASSERT_FALSE(d["findings"].empty());
  EXPECT_EQ(d["findings"][0]["code"], "ok") << d.dump(2);
  for (const json& f : d["findings"]) {
    EXPECT_NE(f["severity"], "error") << f;
  }

  chain.AddServo(4, VirtualDevice::DefaultBlock());
  const ProcessRun shared = Cli({"--json", "--port", port, "doctor"});
  EXPECT_EQ(shared.status, 1) << Describe(shared);
  const json s = json::parse(shared.out);
  EXPECT_EQ(s["error"]["code"], "shared-id") << s.dump(2);
  EXPECT_NE(s["error"]["message"].get<std::string>().find("ID 4"), std::string::npos);
  for (const json& f : s["diagnoses"][0]["findings"]) {
    EXPECT_NE(f["code"], "long-answer") << f;
  }
  chain.Stop();
}

// A device that answers after 150 ms, in a program of its own: the doctor finds it with its long
// try, names the time-out to use (which then works), and does not take the program on the other
// side of the pseudo-terminal for one that holds the port.
TEST(DoctorSlowDevice, FoundWithTheAdviceAndTheVirtualDeviceIsNoRival) {
  SimProcess sim({"--no-pace", "--id", "4", "--latency-us", "150000"});
  ASSERT_TRUE(sim.Started());
  const ProcessRun r = Cli({"--json", "--port", sim.Port(), "doctor"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json d = json::parse(r.out)["diagnoses"][0];
  std::string fix;
  for (const json& f : d["findings"]) {
    EXPECT_NE(f["code"], "port-shared") << f;
    EXPECT_NE(f["code"], "port-busy") << f;
    if (f["code"] == "slow-device") {
      EXPECT_EQ(f["severity"], "warning");
      fix = f["fix"];
    }
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fix, m, std::regex("--timeout ([0-9]+)"))) << d.dump(2);
  EXPECT_GT(std::stoi(m[1]), 150);
  EXPECT_EQ(d["id"], 4);
  const ProcessRun id = Cli({"--port", sim.Port(), "--timeout", m[1], "id"});
  EXPECT_EQ(id.status, 0) << Describe(id);
  EXPECT_EQ(id.out, "ID 4\n");
}

}  // namespace
}  // namespace tunedeck
