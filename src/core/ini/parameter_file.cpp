/*
 * Carries parameter values between the ParameterValues struct, an ordered array of entries and an
 * IniFile, with the kParameterKeys table setting names, order and defaults. Reading runs from the
 * INI object through ReadParameterEntries to ToParameterValues; writing asks ParameterEntryValue
 * for each key and stores the result in the object, which the caller must still flush. The other
 * functions label a key, find one by its typed name and build a file name.
 */
#include "core/ini/parameter_file.h"

#include <algorithm>
#include <cctype>

namespace tunedeck {

std::int32_t ParameterEntryValue(const ParameterValues& v, ParameterKey key) {
  switch (key) {
    case ParameterKey::STR1:
      return v.STR1;
    case ParameterKey::SPD1:
      return v.SPD1;
    case ParameterKey::STR2:
      return v.STR2;
    case ParameterKey::SPD2:
      return v.SPD2;
    case ParameterKey::STR3:
      return v.STR3;
    case ParameterKey::SPD3:
      return v.SPD3;
    case ParameterKey::PUNCH:
      return v.PUNCH;
    case ParameterKey::DBAND:
      return v.DBAND;
    case ParameterKey::DUMP:
      // DUMP has two written forms, and whatever is not 1 becomes 2: a stored 0 is written as 2.
      // The two reading functions apply the same rule.
      return v.DUMP == 1 ? 1 : 2;
    case ParameterKey::SAF:
      return v.SAF;
    case ParameterKey::REVERSE:
      return v.REVERSE ? 1 : 0;
    case ParameterKey::PWM:
      return v.PWM ? 1 : 0;
    // The limits change names here: LIM_L carries UPLIM and LIM_R carries LWLIM. ToParameterValues
    // holds the reverse mapping; changing one without the other would swap the limits on a save
    // and reload.
    case ParameterKey::LIM_L:
      return v.UPLIM;
    case ParameterKey::LIM_R:
      return v.LWLIM;
  }
  return 0;
}

ParameterEntries ReadParameterEntries(const IniFile& ini) {
  ParameterEntries entries{};
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    const ParameterKeyInfo& info = kParameterKeys[i];
    std::int32_t value;
    switch (info.key) {
      case ParameterKey::DUMP:
        // The default is put in before the comparison, so a missing DUMP becomes 1 through its
        // default, while DUMP=5 becomes 2.
        value = ini.ReadInteger(kParameterSection, info.name, info.default_value) == 1 ? 1 : 2;
        break;
      case ParameterKey::REVERSE:
      case ParameterKey::PWM:
        value = ini.ReadBool(kParameterSection, info.name, info.default_value != 0) ? 1 : 0;
        break;
      default:
        value = ini.ReadInteger(kParameterSection, info.name, info.default_value);
        break;
    }
    entries[i] = ParameterEntry{info.key, value};
  }
  return entries;
}

ParameterValues ToParameterValues(const ParameterEntries& entries, ParameterValues base) {
  // Starting from the base keeps the fields that no entry names. Entries are applied in array
  // order, so a later one for the same key would win.
  ParameterValues v = base;
  for (const ParameterEntry& e : entries) {
    switch (e.key) {
      case ParameterKey::STR1:
        v.STR1 = e.value;
        break;
      case ParameterKey::SPD1:
        v.SPD1 = e.value;
        break;
      case ParameterKey::STR2:
        v.STR2 = e.value;
        break;
      case ParameterKey::SPD2:
        v.SPD2 = e.value;
        break;
      case ParameterKey::STR3:
        v.STR3 = e.value;
        break;
      case ParameterKey::SPD3:
        v.SPD3 = e.value;
        break;
      case ParameterKey::PUNCH:
        v.PUNCH = e.value;
        break;
      case ParameterKey::DBAND:
        v.DBAND = e.value;
        break;
      case ParameterKey::DUMP:
        v.DUMP = e.value == 1 ? 1 : 2;
        break;
      case ParameterKey::SAF:
        v.SAF = e.value;
        break;
      case ParameterKey::REVERSE:
        v.REVERSE = e.value != 0;
        break;
      case ParameterKey::PWM:
        v.PWM = e.value != 0;
        break;
      case ParameterKey::LIM_L:
        v.UPLIM = e.value;
        break;
      case ParameterKey::LIM_R:
        v.LWLIM = e.value;
        break;
    }
  }
  return v;
}

ParameterValues ReadParameterFile(const IniFile& ini) {
  return ToParameterValues(ReadParameterEntries(ini));
}

void WriteParameterFile(IniFile& ini, const ParameterValues& values) {
  // Emptying the object first makes the keys land in table order, since each is then appended.
  // Otherwise old lines would keep their places, and foreign sections would be saved along.
  ini.Clear();
  for (const ParameterKeyInfo& info : kParameterKeys) {
    const std::int32_t value = ParameterEntryValue(values, info.key);
    if (info.key == ParameterKey::REVERSE || info.key == ParameterKey::PWM) {
      ini.WriteBool(kParameterSection, info.name, value != 0);
    } else {
      ini.WriteInteger(kParameterSection, info.name, value);
    }
  }
}

std::string_view ParameterMeaning(std::string_view name) {
  if (name == "LIM_L") {
    return "upper";
  }
  if (name == "LIM_R") {
    return "lower";
  }
  return {};
}

std::string ParameterLabel(std::string_view name) {
  const std::string_view meaning = ParameterMeaning(name);
  return meaning.empty() ? std::string(name)
                         : std::string(name) + " (" + std::string(meaning) + ")";
}

const ParameterKeyInfo* FindParameterKey(std::string_view name) {
  const auto same = [](std::string_view typed, std::string_view key) {
    return typed.size() == key.size() &&
           std::equal(typed.begin(), typed.end(), key.begin(), [](char a, char b) {
             // Only the typed character is raised to capitals, so the names compared against must
             // be in capitals already, as those in the table are. The cast keeps bytes from 0x80
             // up within the range toupper accepts.
             return std::toupper(static_cast<unsigned char>(a)) == b;
           });
  };
  // The editor's own names for the two limits.
  if (same(name, "UPLIM")) {
    name = "LIM_L";
  } else if (same(name, "LWLIM")) {
    name = "LIM_R";
  }
  for (const ParameterKeyInfo& info : kParameterKeys) {
    if (same(name, info.name)) {
      return &info;
    }
  }
  return nullptr;
}

std::string WithVxpExtension(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  const std::size_t dot = file_name.rfind('.');
  // A dot counts only after the last slash, so a dot in a folder name is left alone: "a.b/arm"
  // becomes "a.b/arm.VXP", and "a.b/arm.ini" gives the same.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    file_name = file_name.substr(0, dot);
  }
  std::string out(file_name);
  out += ".VXP";
  return out;
}

}  // namespace tunedeck
