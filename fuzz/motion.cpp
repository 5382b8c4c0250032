// Motion files: any file either reads into a motion or gives problems, each "FILE:LINE:" or
// "FILE:"; a motion read holds IDs 0..31 ascending, a position within range for each of them in
// every pose, and steps of known poses with times in range. What it reads writes back as
// itself, and setting a pose in its text changes that pose and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/motion/motion_file.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Scratch().Write("robot.motion", data, size);
  const MotionRead read = ReadMotionFile(path);
  FUZZ_CHECK(read.motion.has_value() == read.problems.empty());
  FUZZ_CHECK(read.problems.size() <= kMaxMotionProblems + 1);
  for (const std::string& problem : read.problems) {
    FUZZ_CHECK(problem.compare(0, path.size() + 1, path + ":") == 0);
  }
  if (!read.motion) {
    return 0;
  }
  const Motion& m = *read.motion;
  FUZZ_CHECK(!m.ids.empty());
  for (std::size_t i = 0; i < m.ids.size(); ++i) {
    FUZZ_CHECK(m.ids[i] >= 0 && m.ids[i] <= 31);
    FUZZ_CHECK(i == 0 || m.ids[i - 1] < m.ids[i]);
  }
  FUZZ_CHECK(m.rate >= kMotionRateRange.min && m.rate <= kMotionRateRange.max);
  for (const MotionPose& pose : m.poses) {
    FUZZ_CHECK(ValidPoseName(pose.name));
    FUZZ_CHECK(m.FindPose(pose.name) == &pose);
    FUZZ_CHECK(pose.positions.size() == m.ids.size());
    for (const std::int32_t p : pose.positions) {
      FUZZ_CHECK(p >= kPoseRange.min && p <= kPoseRange.max);
    }
  }
  for (const MotionStep& step : m.steps) {
    FUZZ_CHECK(m.FindPose(step.pose) != nullptr);
    FUZZ_CHECK(step.ms >= kStepMsRange.min && step.ms <= kStepMsRange.max);
  }

  // Written whole, it reads back as itself.
  const std::string out = Scratch().Path() + "/written.motion";
  FUZZ_CHECK(WriteMotionFile(out, MotionText(m)).empty());
  const MotionRead back = ReadMotionFile(out);
  FUZZ_CHECK(back.motion && *back.motion == m);

  // A pose set in the text: that pose changes (or is added), nothing else.
  const std::vector<std::int32_t> positions(m.ids.size(), 4321);
  for (const std::string name :
       {std::string("fuzzpose"), m.poses.empty() ? std::string("x") : m.poses.front().name}) {
    const MotionRead edited = ParseMotion(TextWithPose(read.text, m.ids, name, positions), "e");
    FUZZ_CHECK(edited.motion.has_value());
    Motion want = m;
    if (MotionPose* pose = const_cast<MotionPose*>(want.FindPose(name))) {
      pose->positions = positions;
    } else {
      want.poses.push_back({name, positions, 0});
    }
    FUZZ_CHECK(*edited.motion == want);  // line numbers aside
  }
  return 0;
}
