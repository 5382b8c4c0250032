#pragma once
// A robot profile for the assembly line: which servo goes where, with which ID, parameters
// and stored offset. An INI file:
//
//   [Robot]
//   Name=arm6
//   [Joint.shoulder]
//   ID=1
//   File=shoulder.VXP   ; parameters, relative to the profile's folder; optional
//   Offset=150          ; stored offset, 100..210; optional
//
// Every mistake in it is found before a servo is touched, and all of them are reported at
// once as "FILE:LINE: message".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/parameter_set.h"

namespace tunedeck {

inline constexpr std::string_view kProfileRobotSection = "Robot";
inline constexpr std::string_view kProfileJointPrefix = "Joint.";

struct ProfileJoint {
  std::string name;  // from [Joint.NAME]: letters, digits, '_', '-' and '.'
  std::int32_t id = 0;
  std::string file;                           // resolved path of the parameter file; empty: none
  std::optional<ParameterValues> parameters;  // the file's values, held to the editor's ranges
  std::optional<std::int32_t> offset;         // 100..210
  int line = 0;                               // where its section starts
};

struct Profile {
  std::string path;
  std::string name;  // [Robot] Name; the profile file's name without extension when absent
  std::vector<ProfileJoint> joints;  // in the order of the file
};

struct ProfileLoad {
  Profile profile;
  std::vector<std::string> errors;  // "FILE:LINE: message", in line order
  bool ok() const { return errors.empty(); }
};

ProfileLoad LoadProfile(const std::string& path);

// Joint names compare as section names do: without regard to ASCII letter case.
bool SameJointName(std::string_view a, std::string_view b);

}  // namespace tunedeck
