/*
 * Loads robot profiles from a temporary directory and checks both the joints they yield and the
 * errors they raise. A profile is an INI text whose joint sections may point to parameter files,
 * so the fixture lays those files down first and then writes each profile beside them, where
 * relative names resolve. Successful loads are checked field by field. Failed ones are checked
 * against the full list of messages in order, since a load goes on past a mistake and collects the
 * rest. The parameterized suite at the end feeds in one small faulty profile after another.
 */
#include "core/line/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

// Each test gets its own fixture object and so its own directory, which means that files written
// by one test are not seen by another.
class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest() {
    // SAF stands first here although it comes after STR1 and DUMP in the keys' own order, so a
    // test can tell file order from key order.
    WriteBytes(dir_.File("shoulder.VXP"), "[Corvane]\r\nSAF=50\r\nSTR1=120\r\nDUMP=2\r\n");
    fs::create_directories(dir_.Path() / "parts");
    // The section name is in lower case and the file sits in a subfolder; both must be accepted.
    WriteBytes(dir_.File("parts/wrist.VXP"), "[corvane]\r\nREVERSE=1\r\n");
    // A readable INI file without the parameter section, for the case where a file exists but is
    // of the wrong kind.
    WriteBytes(dir_.File("notes.txt"), "[Other]\r\nSTR1=1\r\n");
    // All 14 keys, so this file loads without Partial.
    WriteBytes(dir_.File("whole.VXP"),
               "[Corvane]\r\nSTR1=90\r\nSPD1=100\r\nSTR2=100\r\nSPD2=100\r\nSTR3=100\r\n"
               "SPD3=100\r\nPUNCH=5\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=0\r\nPWM=0\r\n"
               "LIM_L=9000\r\nLIM_R=5000\r\n");
  }
  // Writes the profile into the fixture's directory and loads it from there. The default name is
  // reused, so a second call replaces the first profile; the file name matters only where the
  // robot's name is derived from it.
  ProfileLoad Load(std::string_view text, const std::string& name = "arm.ini") {
    WriteBytes(dir_.File(name), text);
    return LoadProfile(dir_.File(name));
  }
  TempDir dir_;
};

// The first profile fails on one file name only, which shows how comments are cut off. The second
// is the same robot with that line mended and is then checked joint by joint.
TEST_F(ProfileTest, JointsInFileOrderWithTheirFilesAndOffsets) {
  const ProfileLoad load = Load(
      "; a six-axis arm\n"
      "[Robot]\n"
      "Name = arm6\n"
      "[Joint.shoulder]\n"
      "ID=1\n"
      "File=shoulder.VXP      ; parameters, relative to the profile\n"
      "Partial=yes            ; only the keys it gives\n"
      "Offset=150             ; stored offset\n"
      "[joint.Elbow]\n"
      "id=$1F\n"
      "[Joint.wrist_2]\n"
      "ID = 0\n"
      "File=parts/wrist.VXP;not a comment without a blank before it\n");
  // The ';' glued to the name is part of it, so that file is missing.
  ASSERT_EQ(load.errors.size(), 1u);
  EXPECT_NE(load.errors[0].find(":13: parameter file \"parts/wrist.VXP;not a comment"),
            std::string::npos)
      << load.errors[0];

  // CR LF endings this time, with keys, section names and the yes of Partial in mixed case.
  const ProfileLoad good = Load(
      "[Robot]\r\nName = arm6\r\n"
      "[Joint.shoulder]\r\nID=1\r\nFile=shoulder.VXP      ; parameters\r\nOffset=150 ; offset\r\n"
      "partial = YES\r\n"
      "[joint.Elbow]\r\nid=$1F\r\n"
      "[Joint.wrist_2]\r\nID = 0\r\nFile=parts/wrist.VXP\r\nPartial=yes\r\n");
  // The message reads errors[0], which exists whenever the load is not ok, because ok and an empty
  // error list go together here.
  ASSERT_TRUE(good.ok()) << good.errors[0];
  const Profile& p = good.profile;
  EXPECT_EQ(p.name, "arm6");
  ASSERT_EQ(p.joints.size(), 3u);

  const ProfileJoint& shoulder = p.joints[0];
  EXPECT_EQ(shoulder.name, "shoulder");
  EXPECT_EQ(shoulder.id, 1);
  EXPECT_EQ(shoulder.line, 3);
  EXPECT_EQ(shoulder.file, dir_.File("shoulder.VXP"));
  // Only the keys the file gives, in the keys' order.
  EXPECT_TRUE(shoulder.partial);
  // The file gives SAF, STR1, DUMP; the loaded list runs STR1, DUMP, SAF.
  ASSERT_EQ(shoulder.parameters.size(), 3u);
  EXPECT_EQ(shoulder.parameters[0].key, ParameterKey::STR1);
  EXPECT_EQ(shoulder.parameters[0].value, 120);
  EXPECT_EQ(shoulder.parameters[1].key, ParameterKey::DUMP);
  EXPECT_EQ(shoulder.parameters[1].value, 2);
  EXPECT_EQ(shoulder.parameters[2].key, ParameterKey::SAF);
  EXPECT_EQ(shoulder.parameters[2].value, 50);
  EXPECT_EQ(shoulder.offset, 150);

  const ProfileJoint& elbow = p.joints[1];
  EXPECT_EQ(elbow.name, "Elbow");
  // A '$' marks a hexadecimal number: $1F is 31, the highest ID allowed.
  EXPECT_EQ(elbow.id, 31);
  EXPECT_TRUE(elbow.file.empty());
  EXPECT_TRUE(elbow.parameters.empty());
  // A joint without an Offset line has no offset at all, which is different from an offset of some
  // default value.
  EXPECT_FALSE(elbow.offset);

  const ProfileJoint& wrist = p.joints[2];
  // 0 is a valid ID, so it must not be mistaken for a missing one.
  EXPECT_EQ(wrist.id, 0);
  ASSERT_EQ(wrist.parameters.size(), 1u);
  EXPECT_EQ(wrist.parameters[0].key, ParameterKey::REVERSE);
  EXPECT_EQ(wrist.parameters[0].value, 1);

  // Without a name, the robot is called after its profile.
  const ProfileLoad unnamed = Load("[Joint.a]\nID=4\n", "left-arm.profile");
  // Only the last extension is cut off: left-arm.profile becomes left-arm.
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed.profile.name, "left-arm");
}

// A path that does not exist and a path that exists but is a folder give different messages, and
// each yields exactly one error.
TEST_F(ProfileTest, AProfileThatCannotBeReadSaysSo) {
  const ProfileLoad missing = LoadProfile(dir_.File("none.ini"));
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0], dir_.File("none.ini") + ": no such file");
  const ProfileLoad folder = LoadProfile(dir_.Path().string());
  ASSERT_EQ(folder.errors.size(), 1u);
  EXPECT_NE(folder.errors[0].find("Cannot read the file"), std::string::npos) << folder.errors[0];
}

// A joint's parameter file is read as program reads it: a bad value, an unknown key or a missing
// key refuses the profile, each problem at its own FILE:LINE, a shared file's problems once.
TEST_F(ProfileTest, AParameterFileIsReadStrictlyWithEachProblemAtItsLine) {
  const std::string bad = dir_.File("bad.VXP");
  WriteBytes(bad,
             "[Corvane]\r\nSTR1=200\r\nSPD1=100\r\nSTR2=100\r\nSPD2=100\r\nSTR3=100\r\n"
             "SPD3=100\r\nPUNCH=5\r\nDBAND=3\r\nDUMP=1\r\nSAF=abc\r\nREVERSE=0\r\nPWM=0\r\n"
             "COLOUR=red\r\n");
  const std::string arm = dir_.File("arm.ini");
  // Joints a and b share one bad file. Joint b gets its own summary line with the count, but the
  // details are not listed again. Its Partial lowers the count from 4 to 3, since the missing keys
  // no longer matter. Joint c lacks 13 of the 14 keys and is told about Partial.
  const ProfileLoad load = Load(
      "[Joint.a]\nID=1\nFile=bad.VXP\n"
      "[Joint.b]\nID=2\nFile=bad.VXP\nPartial=yes\n"
      "[Joint.c]\nID=3\nFile=parts/wrist.VXP\n");
  const std::vector<std::string> expected = {
      arm + ":3: parameter file \"bad.VXP\" is refused: 4 problems",
      bad + ":2: STR1=200 is outside 1..127",
      bad + ":11: SAF=abc is not a whole number",
      bad + ":14: unknown key COLOUR",
      bad + ":1: [Corvane] lacks LIM_L LIM_R",
      // Partial forgives the missing keys, nothing else.
      arm + ":6: parameter file \"bad.VXP\" is refused: 3 problems",
      arm +
          ":10: parameter file \"parts/wrist.VXP\" is refused: 1 problem (Partial=yes writes "
          "only the keys it has)",
      dir_.File("parts/wrist.VXP") +
          ":1: [Corvane] lacks STR1 SPD1 STR2 SPD2 STR3 SPD3 PUNCH "
          "DBAND DUMP SAF PWM LIM_L LIM_R",
  };
  // The sizes must match before the loop indexes both lists; on a mismatch all messages are
  // printed.
  ASSERT_EQ(load.errors.size(), expected.size()) << ::testing::PrintToString(load.errors);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compares only the start of each message, so an expectation may stop early. A message shorter
    // than its expectation still fails.
    EXPECT_EQ(load.errors[i].substr(0, expected[i].size()), expected[i]) << load.errors[i];
  }
  // A whole file without Partial gives every key.
  const ProfileLoad whole = Load("[Joint.a]\nID=1\nFile=whole.VXP\nPartial=no\n");
  ASSERT_TRUE(whole.ok()) << whole.errors.front();
  ASSERT_EQ(whole.profile.joints[0].parameters.size(), 14u);
  EXPECT_FALSE(whole.profile.joints[0].partial);
  // In key order LIM_L is the 13th and LIM_R the 14th, so index 12 is the 9000 of LIM_L.
  EXPECT_EQ(whole.profile.joints[0].parameters[12].value, 9000);
}

// One faulty profile text with all the errors it must raise. The name becomes part of the test's
// name, so it has to be made of letters, digits or underscores and be unique in the suite.
struct ProfileErrorCase {
  const char* name;
  const char* text;
  // "LINE: start of the message" ("0: " for one without a line), in the order reported.
  std::vector<std::string> errors;
};

// Builds on ProfileTest so that the cases can name its files, such as whole.VXP, notes.txt and the
// folder parts.
class ProfileErrorTest : public ProfileTest,
                         public ::testing::WithParamInterface<ProfileErrorCase> {};

TEST_P(ProfileErrorTest, EveryMistakeIsReportedWithItsLine) {
  const ProfileErrorCase& c = GetParam();
  // Must be the default name that Load writes to, because the expected messages begin with this
  // path.
  const std::string path = dir_.File("arm.ini");
  const ProfileLoad load = Load(c.text);
  std::vector<std::string> expected;
  for (const std::string& e : c.errors) {
    // "4: ID 1" becomes the path, a colon and "4: ID 1". For "0: " the three marker characters are
    // dropped and the message follows the path and ": " without a line number.
    expected.push_back(e.rfind("0: ", 0) == 0 ? path + ": " + e.substr(3) : path + ":" + e);
  }
  ASSERT_EQ(load.errors.size(), expected.size()) << ::testing::PrintToString(load.errors);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(load.errors[i].substr(0, expected[i].size()), expected[i]) << load.errors[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ProfileErrorTest,
    ::testing::Values(
        ProfileErrorCase{"DuplicateId",
                         "[Joint.a]\nID=1\n[Joint.b]\nID=1\n",
                         {"4: ID 1 already belongs to joint a (line 1)"}},
        ProfileErrorCase{
            "IdAboveRange", "[Joint.a]\nID=32\n", {"2: ID \"32\" is not a number 0..31"}},
        ProfileErrorCase{"IdBelowRange", "[Joint.a]\nID=-1\n", {"2: ID \"-1\" is not a number"}},
        ProfileErrorCase{
            "IdNotANumber", "[Joint.a]\nID=one ; x\n", {"2: ID \"one\" is not a number"}},
        ProfileErrorCase{"MissingFile",
                         "[Joint.a]\nID=1\nFile=none.VXP\n",
                         {"3: parameter file \"none.VXP\" not found"}},
        ProfileErrorCase{"FileIsAFolder",
                         "[Joint.a]\nID=1\nFile=parts\n",
                         {"3: parameter file \"parts\" not found"}},
        ProfileErrorCase{"FileWithoutParameters",
                         "[Joint.a]\nID=1\nFile=notes.txt\n",
                         {"3: \"notes.txt\" is not a parameter file"}},
        ProfileErrorCase{"EmptyFile", "[Joint.a]\nID=1\nFile= ; none\n", {"3: File names no file"}},
        ProfileErrorCase{"UnknownJointKey",
                         "[Joint.a]\nID=1\nSpeed=3\n",
                         {"3: unknown key Speed in [Joint.a] (expected ID, File, Partial or "
                          "Offset)"}},
        ProfileErrorCase{"PartialNeitherYesNorNo",
                         "[Joint.a]\nID=1\nFile=whole.VXP\nPartial=maybe\n",
                         {"4: Partial \"maybe\" is not yes or no"}},
        ProfileErrorCase{
            "PartialWithoutFile", "[Joint.a]\nID=1\nPartial=yes\n", {"3: Partial without File"}},
        ProfileErrorCase{"UnknownRobotKey",
                         "[Robot]\nName=x\nAxes=6\n[Joint.a]\nID=1\n",
                         {"3: unknown key Axes in [Robot]"}},
        ProfileErrorCase{"UnknownSection",
                         "[Joint.a]\nID=1\n[Servo.b]\nID=2\n",
                         {"3: unknown section [Servo.b]"}},
        ProfileErrorCase{"JointWithoutId", "[Joint.a]\nOffset=150\n", {"1: joint a has no ID"}},
        ProfileErrorCase{"OffsetBelowRange",
                         "[Joint.a]\nID=1\nOffset=99\n",
                         {"3: Offset \"99\" is not a number 100..210"}},
        ProfileErrorCase{
            "OffsetAboveRange", "[Joint.a]\nID=1\nOffset=211\n", {"3: Offset \"211\" is not"}},
        ProfileErrorCase{
            "OffsetNotANumber", "[Joint.a]\nID=1\nOffset=high\n", {"3: Offset \"high\" is not"}},
        ProfileErrorCase{
            "KeyTwice", "[Joint.a]\nID=1\nid=2\n", {"3: id given twice (first at line 2)"}},
        ProfileErrorCase{"JointTwice",
                         "[Joint.a]\nID=1\n[JOINT.A]\nID=2\n",
                         {"3: joint A given twice (first at line 1)"}},
        ProfileErrorCase{"RobotTwice",
                         "[Robot]\n[Joint.a]\nID=1\n[robot]\n",
                         {"4: [robot] given twice (first at line 1)"}},
        ProfileErrorCase{"JointNameWithBlank",
                         "[Joint.left arm]\nID=1\n[Joint.b]\nID=2\n",
                         {"1: joint name \"left arm\" must be"}},
        ProfileErrorCase{"TextBeforeFirstSection",
                         "ID=1\n[Joint.a]\nID=1\n",
                         {"1: text before the first section"}},
        ProfileErrorCase{
            "LineWithoutEquals", "[Joint.a]\nID=1\nhello\n", {"3: not a KEY=VALUE line"}},
        ProfileErrorCase{"NoJoints", "[Robot]\nName=x\n", {"0: no [Joint.NAME] section"}},
        // Line numbers count CR, LF and CR LF endings alike, blank and comment lines included.
        ProfileErrorCase{"MixedLineEndings",
                         "\xEF\xBB\xBF[Joint.a]\rID=1\r\n\n; note\r[Joint.b]\nID=1\r\n",
                         {"6: ID 1 already belongs to joint a (line 1)"}},
        // All of them at once, in line order, a missing ID among them.
        ProfileErrorCase{"AllAtOnce",
                         "[Joint.a]\nID=40\nFile=none.VXP\nColour=red\n[Joint.b]\n[Joint.c]\n"
                         "ID=2\nOffset=5\n[Tool]\n",
                         {"2: ID \"40\"", "3: parameter file", "4: unknown key Colour",
                          "5: joint b has no ID", "8: Offset \"5\"", "9: unknown section [Tool]"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
