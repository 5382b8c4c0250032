// tunedeck-scope's command line.
#include "scope/scope_arguments.h"

#include <gtest/gtest.h>

namespace tunedeck {
namespace {

// Runs the command-line parser over a table of argument lists, then once with both options given.
// Each row checks four results together: whether options come back, the exit status, and a
// fragment of stdout and of stderr.
TEST(ScopeArgumentsTest, OptionsAndEarlyExits) {
  struct Case {
    std::vector<std::string> arguments;
    bool runs;
    int status;
    std::string out;  // a part of what is printed on stdout
    std::string err;  // a part of what is printed on stderr
  };
  const Case cases[] = {
      {{}, true, 0, "", ""},
      {{"--help"}, false, 0, "--trace FILE", ""},
      {{"--version"}, false, 0, "tunedeck-scope 1.2 (built ", ""},
      {{"--bogus"}, false, 2, "", "--bogus"},
      {{"--trace"}, false, 2, "", "--trace"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    // No row expects -1, so a parser that leaves the status unset fails, even in the row that runs
    // on with 0.
    int status = -1;
    const auto parsed = ParseScopeArguments(c.arguments, out, err, status);
    const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(parsed.has_value(), c.runs) << name;
    EXPECT_EQ(status, c.status) << name;
    EXPECT_NE(out.find(c.out), std::string::npos) << name << ": " << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << name << ": " << err;
  }
  std::string out, err;
  int status = -1;
  const auto parsed =
      ParseScopeArguments({"--port", "COM3", "--trace", "/tmp/t.log"}, out, err, status);
  // ASSERT rather than EXPECT, because the lines below read through the optional.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->port, "COM3");
  EXPECT_EQ(parsed->trace, "/tmp/t.log");
}

}  // namespace
}  // namespace tunedeck
