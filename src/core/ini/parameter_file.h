#pragma once
// The parameter file: the editor's values in section "Corvane" of an INI file, fourteen keys.
// The window applies the values one by one through its controls, in the key order, so the
// reader hands them back as an ordered list as well as a struct.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ini/ini_file.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

inline constexpr std::string_view kParameterSection = "Corvane";

// The keys in the order in which they are read and written.
enum class ParameterKey {
  STR1,
  SPD1,
  STR2,
  SPD2,
  STR3,
  SPD3,
  PUNCH,
  DBAND,
  DUMP,
  SAF,
  REVERSE,
  PWM,
  LIM_L,
  LIM_R
};

struct ParameterKeyInfo {
  ParameterKey key;
  std::string_view name;       // the key's name in the file
  std::int32_t default_value;  // when the section, the key or a number is missing
};

inline constexpr std::size_t kParameterKeyCount = 14;
inline constexpr std::array<ParameterKeyInfo, kParameterKeyCount> kParameterKeys{{
    {ParameterKey::STR1, "STR1", 100},
    {ParameterKey::SPD1, "SPD1", 100},
    {ParameterKey::STR2, "STR2", 100},
    {ParameterKey::SPD2, "SPD2", 100},
    {ParameterKey::STR3, "STR3", 100},
    {ParameterKey::SPD3, "SPD3", 100},
    {ParameterKey::PUNCH, "PUNCH", 5},
    {ParameterKey::DBAND, "DBAND", 3},
    {ParameterKey::DUMP, "DUMP", 1},
    {ParameterKey::SAF, "SAF", 100},
    {ParameterKey::REVERSE, "REVERSE", 0},
    {ParameterKey::PWM, "PWM", 0},
    {ParameterKey::LIM_L, "LIM_L", 11500},
    {ParameterKey::LIM_R, "LIM_R", 3500},
}};

// What a key's name alone does not tell, shown beside it wherever a value is listed: "upper"
// for LIM_L, "lower" for LIM_R (limiter L holds the upper limit); empty for the others.
std::string_view ParameterMeaning(std::string_view name);
// "LIM_L (upper)", "STR1": the name with its meaning.
std::string ParameterLabel(std::string_view name);
// The key of a name as typed: any letter case, and the editor's names UPLIM (= LIM_L) and
// LWLIM (= LIM_R) too; none for anything else.
const ParameterKeyInfo* FindParameterKey(std::string_view name);

// One value as read: scroll-bar keys raw (not clamped; the scroll bar clamps), DUMP as 1 or 2,
// REVERSE and PWM as 1 (on) or 0 (off).
struct ParameterEntry {
  ParameterKey key;
  std::int32_t value;
};
using ParameterEntries = std::array<ParameterEntry, kParameterKeyCount>;

// Reads the fourteen keys of section "Corvane" in order, each with its default.
ParameterEntries ReadParameterEntries(const IniFile& ini);

// One key's value in its written form (DUMP 1 or 2, REVERSE and PWM 1 or 0, LIM_L from UPLIM).
std::int32_t ParameterEntryValue(const ParameterValues& values, ParameterKey key);

// The same values as a struct (UPLIM from "LIM_L", LWLIM from "LIM_R"); the offset is not part
// of the file and keeps the value of `base`.
ParameterValues ToParameterValues(const ParameterEntries& entries, ParameterValues base = {});
ParameterValues ReadParameterFile(const IniFile& ini);

// Drops everything the object holds, then writes the fourteen keys in order: DUMP as 1 when
// it is 1 and 2 otherwise, REVERSE and PWM as "1" or "0". Does not flush.
void WriteParameterFile(IniFile& ini, const ParameterValues& values);

// The name with its extension (from the last dot after the last "/") replaced by ".VXP".
std::string WithVxpExtension(std::string_view file_name);

}  // namespace tunedeck
