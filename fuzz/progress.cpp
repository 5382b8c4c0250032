// The assembly line's progress file: any file reads (or says why not), and what was read
// writes and reads back as the same progress.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/line/progress.h"
#include "core/protocol/frames.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ProgressRead read = ReadProgress(Scratch().Write("robot.profile.progress", data, size));
  if (!read.error.empty()) {
    return 0;
  }
  Progress expected = read.progress;
  for (std::size_t i = 0; i < expected.joints.size(); ++i) {
    JointProgress& joint = expected.joints[i];
    FUZZ_CHECK(joint.id >= 0 && joint.id <= kMaxId);
    FUZZ_CHECK(FindJoint(read.progress, joint.joint) == &read.progress.joints[i]);
    // The file keeps a duration of 0..INT32_MAX ms.
    joint.millis = std::clamp<std::int64_t>(joint.millis, 0, INT32_MAX);
  }

  const std::string again = Scratch().Path() + "/again.progress";
  std::remove(again.c_str());
  FUZZ_CHECK(WriteProgress(again, read.progress).empty());
  const ProgressRead back = ReadProgress(again);
  FUZZ_CHECK(back.error.empty());
  FUZZ_CHECK(back.progress.joints == expected.joints);
  return 0;
}
