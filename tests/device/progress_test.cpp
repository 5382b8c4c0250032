/*
 * Checks the record of which joints of a profile are done, and the plan drawn from it. Entries are
 * recorded in memory, written to a file beside the profile and read back, including from damaged
 * files and to paths that cannot be written. The planning tests then combine such a record with a
 * four-joint profile and an optional list of names to get the joints still to run. Joints are
 * matched by name without regard to case, and a recorded joint counts as done only under the same
 * ID.
 */
#include "core/line/progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A fixed moment with a fraction of 500 microseconds, the same one that the snapshot name below
// spells as .000500Z.
const std::chrono::system_clock::time_point kTime =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + 1min + 2s + 500us;

// Makes a finished entry, or with done false one as left by a failed joint: a reason in verify, no
// duration and no snapshot.
JointProgress Entry(std::string joint, std::int32_t id, bool done = true) {
  JointProgress p;
  p.joint = std::move(joint);
  p.id = id;
  p.done = done;
  p.time = kTime;
  p.verify = done ? "OK" : "no servo answered";
  p.millis = done ? 812 : 0;
  p.snapshot = done ? "/state/tunedeck/snapshots/20261216T080102.000500Z-id01-line.VXP" : "";
  return p;
}

TEST(ProgressFile, WrittenProgressReadsBackBesideTheProfile) {
  TempDir dir;
  const std::string path = ProgressPath(dir.File("arm6.ini"));
  EXPECT_EQ(path, dir.File("arm6.ini.progress"));

  // A progress file that does not exist is not an error; it reads as an empty record, as before a
  // first run.
  const ProgressRead none = ReadProgress(path);
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(none.progress.joints.empty());

  Progress progress;
  RecordJoint(progress, Entry("shoulder", 1));
  RecordJoint(progress, Entry("elbow", 2, false));
  ASSERT_EQ(WriteProgress(path, progress), "");
  const ProgressRead read = ReadProgress(path);
  EXPECT_TRUE(read.error.empty()) << read.error;
  EXPECT_EQ(read.progress.joints, progress.joints);
  // Only the file itself: the flush left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  // A later run updates an entry in place and keeps the others.
  RecordJoint(progress, Entry("ELBOW", 2));
  ASSERT_EQ(WriteProgress(path, progress), "");
  const ProgressRead again = ReadProgress(path);
  ASSERT_EQ(again.progress.joints.size(), 2u);
  // ELBOW matched the entry elbow, kept its place, and replaced the spelling with the newer one.
  EXPECT_EQ(again.progress.joints[1].joint, "ELBOW");
  EXPECT_TRUE(again.progress.joints[1].done);
  // FindJoint returns a pointer into the progress it was given, or null when there is no such
  // joint, so the pointer is good only as long as that list is not changed.
  EXPECT_EQ(FindJoint(again.progress, "elbow"), &again.progress.joints[1]);

  ForgetJoint(progress, "Shoulder");
  ASSERT_EQ(progress.joints.size(), 1u);
  EXPECT_EQ(progress.joints[0].joint, "ELBOW");
  EXPECT_EQ(FindJoint(progress, "shoulder"), nullptr);
}

TEST(ProgressFile, DamagedOrUnwritableProgressIsHandled) {
  TempDir dir;
  const std::string path = dir.File("arm.progress");
  // Entries without a usable ID and foreign sections are dropped: at worst a joint is redone.
  WriteBytes(path,
             "garbage\x01\x02\n[Joint.a]\nID=40\nDone=1\n[Joint.b]\nDone=1\n[Other]\nID=1\n"
             "[Joint.c]\nID=3\nDone=1\nTime=yesterday\nMillis=x\n");
  const ProgressRead read = ReadProgress(path);
  EXPECT_TRUE(read.error.empty()) << read.error;
  // Joint a has an ID above 31, joint b has none, and Other is not a joint section. Joint c stays:
  // its unreadable Time and Millis do not cost it the entry, and millis falls back to 0.
  ASSERT_EQ(read.progress.joints.size(), 1u);
  EXPECT_EQ(read.progress.joints[0].joint, "c");
  EXPECT_EQ(read.progress.joints[0].id, 3);
  EXPECT_TRUE(read.progress.joints[0].done);
  EXPECT_EQ(read.progress.joints[0].millis, 0);

  // Unlike a missing file, a path that exists but cannot be read is an error.
  EXPECT_FALSE(ReadProgress(dir.Path().string()).error.empty());

  // A plain file cannot be the parent folder of another, so this write has to fail.
  WriteBytes(dir.File("plain"), "x");
  const std::string error = WriteProgress(dir.File("plain") + "/arm.progress", Progress{});
  EXPECT_NE(error.find("Cannot save the progress"), std::string::npos) << error;
  // A failed write leaves the old progress whole.
  Progress one;
  RecordJoint(one, Entry("a", 1));
  ASSERT_EQ(WriteProgress(path, one), "");
  const std::string before = ReadBytes(path);
  Progress bad;
  RecordJoint(bad, Entry("a", 1));
  // A line break inside a value would split its line in the file, so the write is refused.
  bad.joints[0].snapshot = "two\nlines";
  EXPECT_FALSE(WriteProgress(path, bad).empty());
  EXPECT_EQ(ReadBytes(path), before);
}

// The expected joints are indices into the profile's list, not IDs: joint a with ID 1 is index 0.
struct PlanCase {
  const char* name;
  std::vector<JointProgress> progress;
  std::vector<std::string> only;
  std::vector<std::size_t> joints;
  std::vector<std::string> errors;
};

class PlanLineTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanLineTest, RunsTheJointsNotDoneOrThoseNamed) {
  Profile profile;
  profile.path = "arm.ini";
  for (auto [name, id] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}) {
    ProfileJoint j;
    j.name = name;
    j.id = id;
    profile.joints.push_back(j);
  }
  const PlanCase& c = GetParam();
  // An empty list of names means all joints not yet done; a list with names runs those, done or
  // not.
  const LinePlan plan = PlanLine(profile, Progress{c.progress}, c.only);
  EXPECT_EQ(plan.joints, c.joints);
  EXPECT_EQ(plan.errors, c.errors);
}

// In DoneWithAnotherIdIsRedone joint a is recorded under ID 9 but has ID 1 in the profile, so
// index 0 runs again while b is skipped. The names C, a, a give 0 and 2: once each, in profile
// order. An unknown name is reported, yet the known one beside it is still planned.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanLineTest,
    ::testing::Values(
        PlanCase{"FirstRun", {}, {}, {0, 1, 2, 3}, {}},
        PlanCase{"ResumeAfterTwo", {Entry("a", 1), Entry("B", 2)}, {}, {2, 3}, {}},
        PlanCase{"FailedOrSkippedIsNotDone", {Entry("a", 1, false)}, {}, {0, 1, 2, 3}, {}},
        PlanCase{"DoneWithAnotherIdIsRedone", {Entry("a", 9), Entry("b", 2)}, {}, {0, 2, 3}, {}},
        PlanCase{
            "AllDone", {Entry("d", 4), Entry("c", 3), Entry("b", 2), Entry("a", 1)}, {}, {}, {}},
        PlanCase{"OnlyRedoesNamedInProfileOrder",
                 {Entry("a", 1), Entry("c", 3)},
                 {"C", "a", "a"},
                 {0, 2},
                 {}},
        PlanCase{"OnlyWithUnknownName", {}, {"b", "x"}, {1}, {"no joint x in arm.ini"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
