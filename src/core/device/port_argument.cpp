/*
 * Turns the user's port text into a device path by trying three forms in order: a COM number, a
 * bare name without a slash, and last a path, which is returned as given. Only the COM form can
 * fail here; the other two leave it to the later open to find that no such device exists.
 */
#include "core/device/port_argument.h"

#include <cctype>
#include <charconv>
#include <filesystem>

#include "core/ini/ini_file.h"

namespace tunedeck {

namespace {

// The n of "COMn" (any letter case), or none.
std::optional<std::int32_t> ComNumber(const std::string& port) {
  // At least four characters are needed, so that the first character after the prefix exists when
  // it is read below.
  if (port.size() < 4 || std::toupper(static_cast<unsigned char>(port[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(port[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(port[2])) != 'M') {
    return std::nullopt;
  }
  std::int32_t n = 0;
  const char* first = port.data() + 3;
  const char* last = port.data() + port.size();
  const auto [stop, ec] = std::from_chars(first, last, n);
  // The whole rest must be a number from 1 up: COM3 gives 3 and COM007 gives 7, while COM0, COM3x
  // and a number too large for 32 bits give none and are then treated as bare names.
  if (ec != std::errc() || stop != last || n < 1 ||
      !std::isdigit(static_cast<unsigned char>(*first))) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

std::optional<std::string> ResolvePortArgument(const std::string& port,
                                               const PortArgumentContext& context,
                                               std::string& error) {
  if (const std::optional<std::int32_t> n = ComNumber(port)) {
    const std::string settings = context.settings_file;
    const auto lookup = [&settings](const std::string& key) -> std::optional<std::string> {
      try {
        std::string path = IniFile(settings).ReadString("Ports", key, "");
        if (path.empty()) {
          return std::nullopt;
        }
        // A missing entry and an unreadable settings file both count as no entry, so the lookup
        // never throws an IniFileError to its caller.
        return path;
      } catch (const IniFileError&) {
        return std::nullopt;
      }
    };
    const SerialDeviceDirs dirs = context.devices;
    auto path = ResolvePortName(*n, lookup, [&dirs] { return EnumerateSerialDevices(dirs); });
    if (!path) {
      const std::size_t present = EnumerateSerialDevices(dirs).size();
      error = "no such device: " + port + " has no entry in section \"Ports\" of " + settings +
              " and there " + (present == 1 ? "is " : "are ") + std::to_string(present) +
              " serial device" + (present == 1 ? "" : "s") +
              " (`tunedeck-cli ports` lists them; or give a device path)";
    }
    return path;
  }
  // A bare by-id name, as `ports` prints it without its folder.
  if (port.find('/') == std::string::npos) {
    std::error_code ec;
    const std::filesystem::path by_id = std::filesystem::path(context.by_id) / port;
    if (std::filesystem::exists(by_id, ec)) {
      return by_id.string();
    }
    // Without such an entry the name is taken as one in the device folder: ttyUSB0 becomes
    // /dev/ttyUSB0 when that folder is /dev.
    return context.devices.dev + "/" + port;
  }
  return port;
}

}  // namespace tunedeck
