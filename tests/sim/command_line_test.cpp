#include "sim/command_line.h"

#include <gtest/gtest.h>

namespace tunedeck {
namespace {

using Args = std::vector<std::string>;

TEST(SimCommandLine, TakesEveryOption) {
  SimCommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseSimCommandLine({"--link", "/tmp/servo", "--id", "31", "--no-pace",
                                   "--latency-us", "250", "--fault", "late:2", "--fault", "hangup",
                                   "--log", "frames.txt", "--seed", "4294967295", "--control", "-"},
                                  cl, error))
      << error;
  EXPECT_EQ(cl.link, "/tmp/servo");
  EXPECT_EQ(cl.options.id, 31);
  EXPECT_FALSE(cl.options.pace);
  EXPECT_EQ(cl.options.latency, std::chrono::microseconds(250));
  ASSERT_EQ(cl.faults.size(), 2u);
  EXPECT_EQ(cl.faults[0].kind, FaultKind::kLate);
  EXPECT_EQ(cl.faults[0].count, 2);
  EXPECT_EQ(cl.faults[1].kind, FaultKind::kHangup);
  EXPECT_EQ(cl.faults[1].count, Fault::kEveryFrame);
  EXPECT_EQ(cl.log_path, "frames.txt");
  EXPECT_EQ(cl.options.seed, 4294967295u);
  EXPECT_EQ(cl.control, "-");
  EXPECT_FALSE(cl.help);
}

TEST(SimCommandLine, DefaultsArePacedIdOneNoLatency) {
  SimCommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseSimCommandLine({"--link", "x"}, cl, error));
  EXPECT_EQ(cl.options.id, 1);
  EXPECT_TRUE(cl.options.pace);
  EXPECT_EQ(cl.options.latency.count(), 0);
  EXPECT_TRUE(cl.faults.empty());
  EXPECT_TRUE(cl.log_path.empty());
  EXPECT_TRUE(cl.control.empty());
}

TEST(SimCommandLine, RejectsBadArguments) {
  const Args bad[] = {
      {},
      {"--id", "3"},
      {"--link"},
      {"--link", ""},
      {"--link", "x", "--id", "32"},
      {"--link", "x", "--id", "-1"},
      {"--link", "x", "--id", "3a"},
      {"--link", "x", "--latency-us", "10000001"},
      {"--link", "x", "--latency-us", ""},
      {"--link", "x", "--fault", "loud"},
      {"--link", "x", "--fault", "short:0"},
      {"--link", "x", "--fault"},
      {"--link", "x", "--seed", "4294967296"},
      {"--link", "x", "--log", ""},
      {"--link", "x", "--control", ""},
      {"--link", "x", "--control"},
      {"--link", "x", "extra"},
      {"--link", "x", "--pace"},
  };
  for (const Args& args : bad) {
    SimCommandLine cl;
    std::string error;
    std::string joined;
    for (const auto& a : args) {
      joined += "[" + a + "]";
    }
    EXPECT_FALSE(ParseSimCommandLine(args, cl, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(SimCommandLine, HelpStopsParsing) {
  SimCommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseSimCommandLine({"--help", "--bogus"}, cl, error));
  EXPECT_TRUE(cl.help);
}

}  // namespace
}  // namespace tunedeck
