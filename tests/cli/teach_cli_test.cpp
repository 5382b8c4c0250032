// tunedeck-cli teach end to end: the virtual device's hands move the joints while the command
// polls them, then the limits it writes are read off the device.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "cli/teach_command.h"
#include "core/device/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(TeachIdList, ParsesListsAndRangesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> ids;  // empty: refused
  } cases[] = {
      {"1,4", {1, 4}},
      {"0-3", {0, 1, 2, 3}},
      {"4,1-2,4", {4, 1, 2}},
      {"31", {31}},
      {"5-5", {5}},
      {"", {}},
      {"1,", {}},
      {",1", {}},
      {"3-1", {}},
      {"32", {}},
      {"0-32", {}},
      {"-1", {}},
      {"1-", {}},
      {"a", {}},
      {"1 ,2", {}},
      {"0x1", {}},
      {"1--2", {}},
      {"+1", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto ids = ParseIdList(c.text, error);
    if (c.ids.empty()) {
      EXPECT_FALSE(ids) << c.text;
      EXPECT_NE(error.find("not an ID list"), std::string::npos) << c.text;
    } else {
      ASSERT_TRUE(ids) << c.text << ": " << error;
      EXPECT_EQ(*ids, c.ids) << c.text;
    }
  }
}

TEST_F(CliTest, TeachUsageErrorsExitTwoWithoutTouchingTheDevice) {
  const std::vector<std::string> cases[] = {
      {"teach", "--id", "1", "--ids", "1,4"},
      {"teach", "--ids", "1-40"},
      {"teach", "--margin", "-1"},
      {"teach", "--margin", "4001"},
      {"teach", "--margin", "ten"},
      {"teach", "--seconds", "0"},
      {"teach", "--seconds", "x"},
  };
  for (const auto& args : cases) {
    const ProcessRun r = CliOnPort(args);
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2] << "\n" << Describe(r);
  }
  EXPECT_TRUE(device_->Log().empty());
  const ProcessRun help = Cli({"teach", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--id", "--ids", "--margin", "--seconds", "--yes"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tunedeck
