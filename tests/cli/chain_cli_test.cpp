// tunedeck-cli's whole-robot commands against a chain of virtual servos.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

class ChainCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
  }
  void TearDown() override { device_->Stop(); }

  // The answer wait is generous: a loaded machine must not hide a servo.
  ProcessRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port_});
    if (args[2] == "scan") {
      args.insert(args.begin() + 3, {"--timeout", "20"});
    }
    return Cli(args);
  }

  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
  TempDir dir_;
};

TEST_F(ChainCliTest, ScanListsExactlyTheServosAttached) {
  device_->SetLiveOf(9, 12, 34);
  const ProcessRun text = Run({"scan"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  EXPECT_NE(text.out.find(" 9       12     34\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3 servos on " + port_ + " (IDs 0-31 asked"), std::string::npos)
      << text.out;

  RunControlCommand(*device_, "attach 17");
  const ProcessRun json = Run({"scan", "--json", "--ids", "0-8,17", "--blocks"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  std::vector<std::int32_t> ids;
  for (const auto& s : j["servos"]) {
    ids.push_back(s["id"]);
    EXPECT_EQ(s["block"], BlockHex(VirtualDevice::DefaultBlock()));
    EXPECT_EQ(s["offset"], 170);
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 4, 17}));
  EXPECT_TRUE(j["shared"].empty());
}

TEST_F(ChainCliTest, ScanFlagsASharedIdAndSaysHowToSeparate) {
  ASSERT_EQ(RunControlCommand(*device_, "attach 4"), "ok");
  const ProcessRun r = Run({"scan"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.out.find("two devices may share ID 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("disconnect every servo but one of ID 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 servos on"), std::string::npos) << r.out;
}

TEST_F(ChainCliTest, AnEmptyBusExitsOneWithTheDoctorsChecks) {
  ASSERT_EQ(RunControlCommand(*device_, "detach"), "ok");
  const ProcessRun r = Run({"scan"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("no servo answered on " + port_ + " (IDs 0-31)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tunedeck-cli doctor"), std::string::npos) << r.err;
}

TEST_F(ChainCliTest, ScanRefusesABadRange) {
  for (const char* range : {"32", "4-1", "x", ""}) {
    const ProcessRun r = Run({"scan", "--ids", range});
    EXPECT_EQ(r.status, 2) << range << "\n" << Describe(r);
  }
  EXPECT_TRUE(device_->Log().empty());
}

}  // namespace
}  // namespace tunedeck
