// The INI file object: any file reads without an exception, the text a flush writes reads back
// as the same object, and every value goes through the number rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ini/ini_file.h"
#include "fuzz_support.h"

using tunedeck::IniFile;
using tunedeck::fuzz::Scratch;

namespace {

// (section, key) of every key line of a text as the object writes it.
std::vector<std::pair<std::string, std::string>> KeysOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      keys.emplace_back(section, line.substr(0, eq));
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const IniFile ini(Scratch().Write("input.ini", data, size));
  const std::string text = ini.Text();
  for (const std::string& section : ini.Sections()) {
    FUZZ_CHECK(ini.SectionExists(section));
  }

  const std::string again_path =
      Scratch().Write("again.ini", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const IniFile again(again_path);
  FUZZ_CHECK(again.Text() == text);
  FUZZ_CHECK(again.Sections() == ini.Sections());
  for (const auto& [section, key] : KeysOf(text)) {
    const std::string value = ini.ReadString(section, key, "\x01");
    FUZZ_CHECK(again.ReadString(section, key, "\x02") == value);
    const std::int32_t number = ini.ReadInteger(section, key, 7);
    FUZZ_CHECK(number == tunedeck::ParseNumber(value, 7));
    ini.ReadBool(section, key, false);
  }
  return 0;
}
