/*
 * Gives argument lists straight to ParseSimCommandLine, with no device started, and checks the
 * SimCommandLine it fills. Accepted lists are compared field by field, while refused ones need a
 * false return and a non-empty error text. Fault texts go the same way through the fault option,
 * and malformed ones also straight to ParseFault, which returns nothing for them. Each case has
 * its own result and error objects, so nothing carries over from the case before.
 */
#include "sim/command_line.h"

#include <gtest/gtest.h>

namespace tunedeck {
namespace {

using Args = std::vector<std::string>;

TEST(SimCommandLine, TakesEveryOption) {
  SimCommandLine cl;
  std::string error;
  ASSERT_TRUE(
      ParseSimCommandLine({"--link", "/tmp/servo", "--id", "31", "--no-pace", "--latency-us", "250",
                           "--fault", "late:2", "--fault", "hangup", "--log", "frames.txt",
                           "--seed", "4294967295", "--control", "-", "--wire", "or"},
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
  // A fault text without a count runs on every frame, where late:2 above stops at two.
  EXPECT_EQ(cl.faults[1].count, Fault::kEveryFrame);
  EXPECT_EQ(cl.log_path, "frames.txt");
  // The largest seed taken, 2^32 - 1; RejectsBadArguments tries the next number up.
  EXPECT_EQ(cl.options.seed, 4294967295u);
  EXPECT_EQ(cl.control, "-");
  EXPECT_EQ(cl.options.wire, Wire::kOr);
  EXPECT_FALSE(cl.help);
}

TEST(SimCommandLine, DefaultsArePacedIdOneNoLatency) {
  SimCommandLine cl;
  std::string error;
  // The link is the one option that must be there, so this is the shortest list that still parses
  // to defaults.
  ASSERT_TRUE(ParseSimCommandLine({"--link", "x"}, cl, error));
  EXPECT_EQ(cl.options.id, 1);
  EXPECT_TRUE(cl.options.pace);
  EXPECT_EQ(cl.options.latency.count(), 0);
  EXPECT_EQ(cl.options.wire, Wire::kAnd);
  EXPECT_TRUE(cl.faults.empty());
  EXPECT_TRUE(cl.log_path.empty());
  EXPECT_TRUE(cl.control.empty());
}

TEST(SimCommandLine, RejectsBadArguments) {
  // Apart from the lists that lack a link, each holds a good link and one mistake, so the refusal
  // can only come from that mistake. ID 32 is one past the highest ID, and an empty value is
  // refused just like a missing one.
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
      {"--link", "x", "--wire", "xor"},
      {"--link", "x", "--wire", "AND"},
      {"--link", "x", "--wire"},
      {"--link", "x", "--fault", "garbage/frees"},
  };
  for (const Args& args : bad) {
    SimCommandLine cl;
    std::string error;
    std::string joined;
    for (const auto& a : args) {
      // The brackets keep empty arguments visible in a failure message: a link option with an
      // empty value prints as [--link][].
      joined += "[" + a + "]";
    }
    EXPECT_FALSE(ParseSimCommandLine(args, cl, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

// KIND[:COUNT][@ID][/ROW][#N]: what each form aims at.
struct AimCase {
  const char* text;
  FaultKind kind;
  std::int32_t count;
  // Empty when the text names no ID. Zero cannot stand for that, since 0 is itself an ID, as
  // late@0#1 shows.
  std::optional<std::int32_t> id;
  std::optional<FrameKind> only;
  // Matching frames let through before the fault starts, one less than N: #3 gives 2, and #1 gives
  // 0, the same as no #N at all.
  std::int32_t skip;
};

TEST(SimCommandLine, FaultsAimAtARowAndAnOccurrence) {
  const AimCase good[] = {
      {"garbage:1@4/free#3", FaultKind::kGarbage, 1, 4, FrameKind::kFree, 2},
      {"second/position", FaultKind::kSecond, Fault::kEveryFrame, {}, FrameKind::kPosition, 0},
      {"late@0#1", FaultKind::kLate, Fault::kEveryFrame, 0, {}, 0},
      {"lost:2#10", FaultKind::kLost, 2, {}, {}, 9},
      {"collide@9/id-read", FaultKind::kCollide, Fault::kEveryFrame, 9, FrameKind::kIdRead, 0},
      {"short/speed-write", FaultKind::kShort, Fault::kEveryFrame, {}, FrameKind::kSpeedWrite, 0},
      {"digits/position", FaultKind::kDigits, Fault::kEveryFrame, {}, FrameKind::kPosition, 0},
      {"digits:1@4/free#2", FaultKind::kDigits, 1, 4, FrameKind::kFree, 1},
      // The forms without a row keep their rows: digits the block read, nostore the block write.
      {"digits:3", FaultKind::kDigits, 3, {}, FrameKind::kBlockRead, 0},
      {"nostore#2", FaultKind::kNoStore, Fault::kEveryFrame, {}, FrameKind::kBlockWrite, 1},
      {"nostore/block-write",
       FaultKind::kNoStore,
       Fault::kEveryFrame,
       {},
       FrameKind::kBlockWrite,
       0},
      {"silent@4", FaultKind::kSilent, Fault::kEveryFrame, 4, {}, 0},
  };
  for (const AimCase& c : good) {
    SimCommandLine cl;
    std::string error;
    // Through the whole command line rather than ParseFault alone, so the fault option is covered
    // as well.
    ASSERT_TRUE(ParseSimCommandLine({"--link", "x", "--fault", c.text}, cl, error)) << c.text;
    ASSERT_EQ(cl.faults.size(), 1u);
    const Fault& f = cl.faults[0];
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.count, c.count) << c.text;
    EXPECT_EQ(f.id, c.id) << c.text;
    EXPECT_EQ(f.only, c.only) << c.text;
    EXPECT_EQ(f.skip, c.skip) << c.text;
  }
  // The parts have a fixed order, so garbage#3/free and garbage@4:1 fail although each part is
  // good by itself. Occurrences count from 1, which rules out #0, and row names must match
  // exactly, case included. The last rows pair nostore and digits with rows they do not apply to.
  for (const char* bad :
       {"garbage/", "garbage/Free", "garbage/frees", "garbage#", "garbage#0", "garbage#-1",
        "garbage#2x", "garbage/free/free", "garbage#2#3", "garbage#3/free", "garbage/free@4",
        "garbage/free:1", "garbage@4:1", "nostore/block-read", "digits/stretch-read",
        "digits/id-read", "/free", "#2"}) {
    EXPECT_FALSE(ParseFault(bad)) << bad;
  }
}

TEST(SimCommandLine, HelpStopsParsing) {
  SimCommandLine cl;
  std::string error;
  // There is no link here and the second option is unknown, yet the call succeeds, so a true
  // return with help set does not mean the other fields are usable.
  ASSERT_TRUE(ParseSimCommandLine({"--help", "--bogus"}, cl, error));
  EXPECT_TRUE(cl.help);
}

}  // namespace
}  // namespace tunedeck
