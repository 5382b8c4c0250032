// The robot profile: any file either loads into joints the assembly line can use, or gives
// errors that each name the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ini/parameter_file.h"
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
  // Each error names the profile, or the parameter file a joint gives (beside it) with the
  // problem's own line.
  for (const std::string& error : load.errors) {
    FUZZ_CHECK(error.rfind(path + ":", 0) == 0 || error.rfind(Scratch().Path() + "/", 0) == 0);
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
    // A joint's file gives every key once (with Partial=yes, those it has), each within what
    // the editor's scroll bars allow.
    FUZZ_CHECK(joint.parameters.empty() == joint.file.empty());
    FUZZ_CHECK(joint.partial || joint.parameters.empty() ||
               joint.parameters.size() == kParameterKeyCount);
    ParameterEntries all;
    for (std::size_t k = 0; k < kParameterKeyCount; ++k) {
      all[k] = {kParameterKeys[k].key, kParameterKeys[k].default_value};
    }
    std::array<bool, kParameterKeyCount> given{};
    for (const ParameterEntry& entry : joint.parameters) {
      const auto k = static_cast<std::size_t>(entry.key);
      FUZZ_CHECK(k < kParameterKeyCount && !given[k]);
      given[k] = true;
      all[k] = entry;
    }
    const ParameterValues values = ToParameterValues(all);
    FUZZ_CHECK(values == ClampToEditorRanges(values));
    for (std::size_t j = 0; j < i; ++j) {
      FUZZ_CHECK(joints[j].id != joint.id);
      FUZZ_CHECK(!SameJointName(joints[j].name, joint.name));
    }
  }
  return 0;
}
