#pragma once
// What a program can tell about a serial device before it opens it: whether it can be opened
// and, if not, why (in words that say what to do), and the details of the devices present.
#include <string>
#include <vector>

#include "core/serial/port_names.h"

namespace tunedeck {

enum class PortProblem : std::uint8_t {
  kNone,
  kNoSuchDevice,
  kPermission,
  kBusy,
  kNotSerial,
  kOther
};

struct PortAccess {
  PortProblem problem = PortProblem::kNone;
  std::string reason;  // empty when the port can be opened
  bool Ok() const { return problem == PortProblem::kNone; }
};

// The doctor's port step (CheckPort: opens the device as the serial component does and lets it go
// again at once), as one line: what is wrong, then what to do.
PortAccess CheckPortAccess(const std::string& path);

struct SerialPortInfo {
  std::string path;    // /dev/ttyUSB0
  std::string by_id;   // its /dev/serial/by-id/ name, empty when none
  std::string driver;  // ftdi_sio, cp210x, ...; empty when unknown
  std::string usb_id;  // vendor:product in hex ("0403:6001"), empty when not USB
  std::string serial;  // USB serial number, empty when none
  PortAccess access;
};

struct SerialPortDirs {
  SerialDeviceDirs devices;
  std::string by_id = "/dev/serial/by-id";
};

// The serial devices present, in the order port numbers count them.
std::vector<SerialPortInfo> ListSerialPorts(const SerialPortDirs& dirs = {});

}  // namespace tunedeck
