// The motion file: what the strict reader takes and refuses (each problem one FILE:LINE line),
// the pose edit that keeps the rest of the text, and the atomic write.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/motion/motion_file.h"

namespace tunedeck {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A sound file in deliberately uneven form: pose keys and steps are out of order, names change
// case, and one value is hexadecimal ($1D4C is 7500). The edit tests below also use it as the text
// whose other lines must survive.
const char kGood[] =
    "; the arm\r\n"
    "[Motion]\r\n"
    "Ids=1, 4,9\r\n"
    "\r\n"
    "[pose.Stand]\r\n"
    "1=7500\r\n"
    "4=7500 ; straight\r\n"
    "9=$1D4C\r\n"
    "\r\n"
    "[Pose.wave]\r\n"
    "9=7500\r\n"
    "4=6000\r\n"
    "1=9000\r\n"
    "\r\n"
    "; the moves\r\n"
    "[SEQUENCE]\r\n"
    "2=wave 500\r\n"
    "1=stand 1000\r\n"
    "3=STAND   20\r\n";

TEST(MotionFileRead, ASoundFileReadsWhole) {
  const MotionRead read = ParseMotion(kGood, "arm.motion");
  ASSERT_TRUE(read.problems.empty()) << read.problems.front();
  ASSERT_TRUE(read.motion);
  const Motion& m = *read.motion;
  EXPECT_THAT(m.ids, ElementsAre(1, 4, 9));
  // The text has no Rate line, so the default applies.
  EXPECT_EQ(m.rate, kDefaultMotionRate);
  ASSERT_EQ(m.poses.size(), 2u);
  EXPECT_EQ(m.poses[0].name, "Stand");
  EXPECT_THAT(m.poses[0].positions, ElementsAre(7500, 7500, 7500));
  // Positions come in the order of Ids, whatever the order of the keys.
  EXPECT_THAT(m.poses[1].positions, ElementsAre(9000, 6000, 7500));
  ASSERT_EQ(m.steps.size(), 3u);
  // Steps are sorted by their number, and each takes the spelling of the pose section, "Stand",
  // even where the step says "stand" or "STAND". They compare equal to steps built with 0 although
  // line is 18 for the first, so the line takes no part in equality.
  EXPECT_EQ(m.steps[0], (MotionStep{"Stand", 1000, 0}));
  EXPECT_EQ(m.steps[1], (MotionStep{"wave", 500, 0}));
  EXPECT_EQ(m.steps[2], (MotionStep{"Stand", 20, 0}));
  EXPECT_EQ(m.steps[0].line, 18);
  // The sum of the step times: 1000 + 500 + 20.
  EXPECT_EQ(m.SequenceMs(), 1520);
  // The lookup ignores case and returns a pointer into m.poses, or null for an unknown name.
  EXPECT_EQ(m.FindPose("WAVE"), &m.poses[1]);
  EXPECT_EQ(m.FindPose("crouch"), nullptr);
}

struct BadFile {
  const char* name;
  std::string text;
  std::vector<std::string> problems;  // each "LINE: part of its message", in order
};

class MotionFileRefuses : public ::testing::TestWithParam<BadFile> {};

// One problem is enough to withhold the motion, but reading goes on, so a file with several
// mistakes lists them all in one pass.
TEST_P(MotionFileRefuses, EveryProblemOnItsLine) {
  const BadFile& c = GetParam();
  const MotionRead read = ParseMotion(c.text, "m.motion");
  EXPECT_FALSE(read.motion);
  ASSERT_EQ(read.problems.size(), c.problems.size()) << ::testing::PrintToString(read.problems);
  for (std::size_t i = 0; i < c.problems.size(); ++i) {
    // Split at the first colon, so a message may contain colons itself. For "8: step 2: no pose
    // named b in the file" the line is "8", and the message starts two characters after that
    // colon.
    const std::string& want = c.problems[i];
    const std::string line = want.substr(0, want.find(':'));
    // rfind with position 0 can match only at the start, which makes this a test for the prefix
    // "m.motion:8: ".
    EXPECT_EQ(read.problems[i].rfind("m.motion:" + line + ": ", 0), 0u) << read.problems[i];
    EXPECT_THAT(read.problems[i], HasSubstr(want.substr(want.find(':') + 2)));
  }
}

const std::string kHead = "[Motion]\nIds=1,4\n[Pose.a]\n1=7000\n4=7000\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MotionFileRefuses,
    ::testing::Values(
        BadFile{"Empty", "", {"1: no [Motion] section"}},
        BadFile{"NoIds", "[Motion]\nRate=50\n", {"1: [Motion] has no Ids="}},
        BadFile{"BadIds", "[Motion]\nIds=1,40\n", {"2: not an ID range"}},
        BadFile{"RateOutside",
                "[Motion]\nIds=1\nRate=0\n[Motion]\nRate=x\n",
                {"3: Rate=0 is outside 1..1000", "4: [Motion] given twice (first at line 1)"}},
        BadFile{"UnknownKeyAndText",
                "junk\n[Motion]\nIds=1\nSpeed=3\nno equals\n",
                {"1: text before the first section", "4: unknown key Speed in [Motion]",
                 "5: not KEY=VALUE"}},
        BadFile{"MissingId",
                "[Motion]\nIds=1,4,9\n[Pose.stand]\n1=7000\n4=7000\n",
                {"3: [Pose.stand] has no position for ID 9"}},
        BadFile{"IdNotInIdsAndTwice",
                kHead + "[Pose.b]\n1=7000\n4=7000\n4=7100\n5=7000\n",
                {"9: ID 4 given twice (first at line 8)", "10: ID 5 is not one of Ids=1,4"}},
        BadFile{"PositionOutside",
                "[Motion]\nIds=1\n[Pose.a]\n1=3499\n[Pose.b]\n1=11501\n[Pose.c]\n1=seven\n",
                {"4: 1=3499 is outside 3500..11500", "6: 1=11501 is outside 3500..11500",
                 "8: 1=seven is not a whole number"}},
        BadFile{"PoseNamesAndSections",
                kHead + "[Pose.A]\n1=7000\n4=7000\n[Pose.]\n[Pose.a b]\n[Poses]\n[Sequence\n",
                {"6: pose A given twice (first at line 3)", "9: a pose name is",
                 "10: a pose name is", "11: unknown section [Poses]", "12: a section line ends"}},
        BadFile{"UnknownPose",
                kHead + "[Sequence]\n1=a 100\n2=b 100\n",
                {"8: step 2: no pose named b in the file"}},
        BadFile{"Gap",
                kHead + "[Sequence]\n1=a 100\n4=a 100\n6=a 100\n",
                {"8: steps 2 to 3 are missing", "9: step 5 is missing"}},
        BadFile{"NoStepOne", kHead + "[Sequence]\n2=a 100\n", {"7: step 1 is missing"}},
        BadFile{"Times",
                kHead + "[Sequence]\n1=a 0\n2=a 19\n3=a 60001\n4=a 1s\n5=a\n6=a 1 2\n0=a 100\n",
                {"7: step 1: 0 ms is outside 20..60000", "8: 19 ms is outside",
                 "9: 60001 ms is outside", "10: 1s is not a whole number",
                 "11: 5=a is not POSE MILLISECONDS", "12: 6=a 1 2 is not POSE MILLISECONDS",
                 "13: the key 0 is no step number"}},
        BadFile{"StepTwice",
                kHead + "[Sequence]\n1=a 100\n1=a 200\n",
                {"8: step 1 given twice (first at line 7)"}},
        BadFile{"BinaryAndCrOnly",
                std::string("[Motion]\rIds=1\r[Pose.a]\r\x01\xFF=") + '\0' + "\r",
                {"3: [Pose.a] has no position for ID 1", "4: the key ? is no ID"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the 300 lines is one problem. The list stops at the limit and one closing line counts
// the rest; 200 left over means that 100 were listed.
TEST(MotionFileRead, ManyProblemsAreCountedPastTheListed) {
  std::string text = "[Motion]\nIds=1\n";
  for (int i = 0; i < 300; ++i) {
    text += "x\n";
  }
  const MotionRead read = ParseMotion(text, "m");
  ASSERT_EQ(read.problems.size(), kMaxMotionProblems + 1);
  EXPECT_EQ(read.problems.back(), "m: 200 more problems not listed");
}

// Binary mode keeps CRLF as stored, which the byte comparisons rely on. A file that cannot be
// opened reads as empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class MotionFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char name[] = "/tmp/tunedeck_motion_XXXXXX";
    dir_ = mkdtemp(name);
  }
  // Full permissions come back first: a test may have made the folder read-only, and then its
  // entries could not be removed.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(MotionFileWrite, ReplacingAPoseKeepsEveryOtherLine) {
  // IDs and positions are matched by index, so 1 gets 6000, 4 gets 8000 and 9 gets 7000. "STAND"
  // finds [pose.Stand] without regard to case, and the section line keeps its own spelling.
  const std::string text = TextWithPose(kGood, {1, 4, 9}, "STAND", {6000, 8000, 7000});
  // Only the key lines of [pose.Stand] changed; the comment among them stays, after them.
  EXPECT_EQ(text,
            std::string(kGood).replace(std::string(kGood).find("1=7500"),
                                       std::string("1=7500\r\n4=7500 ; straight\r\n9=$1D4C").size(),
                                       "1=6000\r\n4=8000\r\n9=7000"));
  const MotionRead read = ParseMotion(text, "m");
  ASSERT_TRUE(read.motion);
  EXPECT_THAT(read.motion->FindPose("stand")->positions, ElementsAre(6000, 8000, 7000));
  // The sequence refers to the pose by name, so replacing the positions must leave the steps as
  // they were.
  EXPECT_EQ(read.motion->steps, ParseMotion(kGood, "m").motion->steps);
}

TEST_F(MotionFileWrite, ANewPoseGoesBeforeTheSequenceWithTheFilesLineEnds) {
  const std::string lf = "[Motion]\nIds=1\n[Pose.a]\n1=7000\n\n; moves\n[Sequence]\n1=a 100";
  const std::string text = TextWithPose(lf, {1}, "crouch", {5000});
  // The new section goes in ahead of "; moves", so that comment stays directly above [Sequence].
  // The added lines end in LF like the rest of the text, and the last line still has no end.
  EXPECT_EQ(text,
            "[Motion]\nIds=1\n[Pose.a]\n1=7000\n\n[Pose.crouch]\n1=5000\n\n; moves\n"
            "[Sequence]\n1=a 100");
  // At the end of a file without a sequence, whose last line has no line end.
  EXPECT_EQ(TextWithPose("[Motion]\nIds=1", {1}, "a", {7000}),
            "[Motion]\nIds=1\n\n[Pose.a]\n1=7000\n");
  // A new file holds the example's shape and reads back.
  const std::string fresh = TextWithPose("", {1, 4}, "stand", {7000, 7100});
  // With no text to take a line end from, CRLF is used, and the [Motion] section is made from the
  // given IDs.
  EXPECT_EQ(fresh,
            "[Motion]\r\nIds=1,4\r\n; position frames per second while playing (default 50)\r\n"
            "Rate=50\r\n\r\n[Pose.stand]\r\n1=7000\r\n4=7100\r\n");
  EXPECT_TRUE(ParseMotion(fresh, "m").motion);
  // A file of comments alone keeps them, the new file after them.
  EXPECT_EQ(TextWithPose("; my robot", {1, 4}, "stand", {7000, 7100}), "; my robot\r\n" + fresh);
  // Blank lines and comments alone count as blank, while a bare [Motion] does not.
  EXPECT_TRUE(BlankMotionText("\n; a\r\n  \n"));
  EXPECT_FALSE(BlankMotionText("[Motion]"));
}

TEST_F(MotionFileWrite, WrittenWholeOrNotAtAll) {
  const std::string path = dir_ + "/robot.motion";
  // An empty string means success; otherwise the result is not empty.
  ASSERT_EQ(WriteMotionFile(path, kGood), "");
  EXPECT_EQ(ReadAll(path), kGood);
  const MotionRead read = ReadMotionFile(path);
  ASSERT_TRUE(read.motion);
  EXPECT_EQ(read.text, kGood);
  // MotionText builds the text from the parsed data, so it begins at [Motion] without the comment
  // that opens kGood. The next check shows that it still parses to an equal motion.
  EXPECT_EQ(MotionText(*read.motion).find("[Motion]\r\nIds=1,4,9\r\n"), 0u);
  EXPECT_EQ(ParseMotion(MotionText(*read.motion), "m").motion, read.motion);

  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(dir_.c_str(), 0500);
    ::chmod(path.c_str(), 0400);
    // The folder mode prevents adding or renaming entries, and the file mode prevents writing in
    // place, so neither way can succeed and the old content has to remain whole.
    EXPECT_NE(WriteMotionFile(path, "[Motion]\r\n"), "");
    EXPECT_EQ(ReadAll(path), kGood);
  }
}

TEST_F(MotionFileWrite, UnreadableOrHugeFilesAreOneProblem) {
  EXPECT_THAT(ReadMotionFile(dir_ + "/none.motion").problems,
              ElementsAre(dir_ + "/none.motion: no such file"));
  // A folder exists but has no text to read, so it gets a different message from a missing file.
  EXPECT_THAT(ReadMotionFile(dir_).problems, ElementsAre(dir_ + ": cannot be read"));
  const std::string big = dir_ + "/big.motion";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. At one byte past the limit the size is the only problem reported, with
  // no second one about the missing [Motion].
  std::ofstream(big) << std::string(kMaxMotionFileSize + 1, ';');
  EXPECT_THAT(ReadMotionFile(big).problems,
              ElementsAre(big + ":1: larger than 1 MiB: no motion file"));
}

}  // namespace
}  // namespace tunedeck
