#pragma once
// A robot profile for the assembly line: which servo goes where, with which ID, parameters
// and stored offset. An INI file:
//
//   [Robot]
//   Name=arm6
//   [Joint.shoulder]
//   ID=1
//   File=shoulder.VXP   ; parameters, relative to the profile's folder; optional
//   Partial=yes         ; write only the keys File gives (as program --partial); default no
//   Offset=150          ; stored offset, 100..210; optional
//
// Every mistake in it is found before a servo is touched, and all of them are reported at
// once as "FILE:LINE: message". A parameter file is read as program reads it: strictly, each of
// its problems reported at its own line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini/parameter_file.h"

namespace tunedeck {

inline constexpr std::string_view kProfileRobotSection = "Robot";
inline constexpr std::string_view kProfileJointPrefix = "Joint.";

struct ProfileJoint {
  std::string name;  // from [Joint.NAME]: letters, digits, '_', '-' and '.'
  std::int32_t id = 0;
  std::string file;  // resolved path of the parameter file; empty: none
  // The file's values: all fourteen keys, or with `partial` those the file gives. Empty: no file.
  std::vector<ParameterEntry> parameters;
  bool partial = false;                // Partial=yes
  std::optional<std::int32_t> offset;  // 100..210
  int line = 0;                        // where its section starts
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
