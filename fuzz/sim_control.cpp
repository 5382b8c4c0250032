// The virtual device's control commands, one a line: every command answers one line, a
// refused one changes nothing, and "status" always tells the device as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sim/control.h"
#include "sim/virtual_device.h"

using namespace tunedeck;

namespace {

// The device as "status" must report it.
std::string Expected(const VirtualDevice& device) {
  if (!device.Attached()) {
    return "detached";
  }
  return std::string(device.SecondDevice() ? "two " : "") + "ID " + std::to_string(device.Id()) +
         " BLOCK " + BlockToHex(device.Block());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VirtualDevice device;
  std::string_view rest = tunedeck::fuzz::AsText(data, size);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));

    const std::string before = Expected(device);
    const std::string answer = RunControlCommand(device, line);
    FUZZ_CHECK(!answer.empty() && answer.find('\n') == std::string::npos);
    if (answer.rfind("error: ", 0) == 0) {
      FUZZ_CHECK(Expected(device) == before);
    }
    FUZZ_CHECK(RunControlCommand(device, "status") == Expected(device));
    if (const auto block = BlockFromHex(line)) {
      FUZZ_CHECK(BlockFromHex(BlockToHex(*block)) == block);
    }
    if (const auto fault = ParseFault(line)) {
      FUZZ_CHECK(FaultKindName(fault->kind) != nullptr);
      FUZZ_CHECK(fault->count == Fault::kEveryFrame || fault->count >= 1);
    }
  }
  return 0;
}
