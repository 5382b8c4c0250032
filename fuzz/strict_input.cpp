// The command line's strict parameter file: any file either is refused with at least one
// "FILE:LINE: message" or gives all fourteen keys in order, each within its range, the same
// values the window's reader takes from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/ini/strict_input.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Scratch().Write("input.VXP", data, size);
  StrictParameterFile file;
  try {
    file = ReadStrictParameterFile(path);
  } catch (const IniFileError&) {
    return 0;  // unreadable as a whole (too large): refused before any line is looked at
  }
  for (const FileProblem& each : file.problems) {
    const std::string problem = each.Text();
    FUZZ_CHECK(problem.starts_with(path + ":"));
    const std::size_t colon = problem.find(':', path.size() + 1);
    FUZZ_CHECK(colon != std::string::npos && colon > path.size() + 1);
    FUZZ_CHECK(problem[path.size() + 1] >= '1' && problem[path.size() + 1] <= '9');
  }
  if (!file.problems.empty()) {
    return 0;
  }
  FUZZ_CHECK(size > 0);
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    const ParameterEntry& entry = file.entries[i];
    FUZZ_CHECK(entry.key == kParameterKeys[i].key);
    const ValueRange range = ParameterKeyRange(entry.key);
    FUZZ_CHECK(entry.value >= range.min && entry.value <= range.max);
  }
  // A file the command line takes whole, the window takes the same way, nothing defaulted.
  const IniFile ini(path);
  const ParameterEntries lenient = ReadParameterEntries(ini);
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    FUZZ_CHECK(lenient[i].value == file.entries[i].value);
  }
  FUZZ_CHECK(LenientChanges(ini, ToParameterValues(file.entries)).empty());
  return 0;
}
