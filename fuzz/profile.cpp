// The robot profile: any file either loads into joints the assembly line can use, or gives
// errors that each name the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/line/profile.h"
#include "core/protocol/parameter_block.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A parameter file for the seeds' File= lines to find beside the profile.
  static const bool vxp_written = [] {
    const std::string vxp =
        "[Corvane]\r\nSTR1=70\r\nSPD1=120\r\nPUNCH=3\r\nREVERSE=1\r\nLIM_L=11000\r\n";
    Scratch().Write("shoulder.VXP", reinterpret_cast<const std::uint8_t*>(vxp.data()), vxp.size());
    return true;
  }();
  FUZZ_CHECK(vxp_written);

  const std::string path = Scratch().Write("robot.profile", data, size);
  const ProfileLoad load = LoadProfile(path);
  for (const std::string& error : load.errors) {
    FUZZ_CHECK(error.rfind(path + ":", 0) == 0);
  }
  if (!load.ok()) {
    return 0;
  }
  const std::vector<ProfileJoint>& joints = load.profile.joints;
  FUZZ_CHECK(!joints.empty());
  FUZZ_CHECK(!load.profile.name.empty());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const ProfileJoint& joint = joints[i];
    FUZZ_CHECK(!joint.name.empty());
    FUZZ_CHECK(joint.id >= 0 && joint.id <= kMaxId);
    FUZZ_CHECK(!joint.offset ||
               (*joint.offset >= ranges::kOffset.min && *joint.offset <= ranges::kOffset.max));
    FUZZ_CHECK(!joint.parameters || *joint.parameters == ClampToEditorRanges(*joint.parameters));
    FUZZ_CHECK(joint.parameters.has_value() == !joint.file.empty());
    for (std::size_t j = 0; j < i; ++j) {
      FUZZ_CHECK(joints[j].id != joint.id);
      FUZZ_CHECK(!SameJointName(joints[j].name, joint.name));
    }
  }
  return 0;
}
