#pragma once
// Port numbers to device paths on POSIX (on Windows, port n would simply be "\\\\.\\COMn"). Port n
// is the path stored under the key "COMn" of the user's settings (the lookup is injected; the
// window reads section "Ports"), or else the n-th serial device present. Only the digits of n ever
// go into a name: the key is "COM" and the number, and a path comes only from the settings or from
// the system's own device list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/serial/comm_x.h"

namespace tunedeck {

// The settings value for a key such as "COM3"; empty optional (or an empty text): not set.
using PortSettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Where the device list is looked up (tests point these at a folder of their own).
struct SerialDeviceDirs {
  std::string dev = "/dev";
  std::string sys_tty = "/sys/class/tty";  // Linux: which terminals have serial hardware
};

// The serial devices present, in the order port numbers count them. Linux: USB adapters first
// (ttyUSB*, then ttyACM*), then the other terminals with serial hardware behind them (ttyS*
// whose UART is really there, ttyAMA* and the like); each group in name order, numbers compared
// as numbers (ttyUSB2 before ttyUSB10). macOS: the cu.* devices in name order.
std::vector<std::string> EnumerateSerialDevices(const SerialDeviceDirs& dirs = {});

// The device path of port `port_no` (1 and up); empty optional for an unknown number.
std::optional<std::string> ResolvePortName(
    std::int32_t port_no, const PortSettingLookup& lookup,
    const std::function<std::vector<std::string>()>& enumerate);

// The component's resolver: settings first, then the devices present at the time of each Open.
PortResolver MakePortResolver(PortSettingLookup lookup = nullptr, SerialDeviceDirs dirs = {});

}  // namespace tunedeck
