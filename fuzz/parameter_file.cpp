// The .VXP parameter file: any file gives fourteen values; held to the editor's ranges and
// written, they read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const IniFile ini(Scratch().Write("input.VXP", data, size));
  const ParameterEntries entries = ReadParameterEntries(ini);
  for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
    FUZZ_CHECK(entries[i].key == kParameterKeys[i].key);
  }
  const ParameterValues values = ToParameterValues(entries);
  FUZZ_CHECK(values == ReadParameterFile(ini));
  // A file may hold any numbers, so the values are clamped first; only values within the editor's
  // ranges are expected to survive the write unchanged.
  const ParameterValues held = ClampToEditorRanges(values);

  const std::string out_path = Scratch().Path() + "/written.VXP";
  // The scratch folder lasts the whole run, so the file of the previous input is removed;
  // otherwise its keys could stand in for one this write left out.
  std::remove(out_path.c_str());
  IniFile out(out_path);
  WriteParameterFile(out, held);
  out.UpdateFile();
  const ParameterValues back = ToParameterValues(ReadParameterEntries(IniFile(out_path)), held);
  FUZZ_CHECK(back == held);

  // The result is dropped: this call only has to get through arbitrary bytes without a crash.
  WithVxpExtension(tunedeck::fuzz::AsText(data, size));
  return 0;
}
