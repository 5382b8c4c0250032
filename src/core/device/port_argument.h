#pragma once
// PORT as the user gives it, to a device path: a path (/dev/ttyUSB0), a /dev/serial/by-id name
// with or without its folder, or COMn, which resolves as in the window (the "Ports" section of
// the settings file, then the n-th serial device present).
#include <optional>
#include <string>

#include "core/serial/port_names.h"

namespace tunedeck {

struct PortArgumentContext {
  std::string settings_file;  // Tunedeck.ini of the installation
  SerialDeviceDirs devices;
  std::string by_id = "/dev/serial/by-id";
};

// The device path; empty optional with `error` set when COMn leads nowhere.
std::optional<std::string> ResolvePortArgument(const std::string& port,
                                               const PortArgumentContext& context,
                                               std::string& error);

}  // namespace tunedeck
