#pragma once
// The doctor's first step: what keeps a port from being opened, found without sending a byte.
#include <optional>
#include <string>
#include <vector>

#include "core/doctor/diagnosis.h"

namespace tunedeck {

// The udev rule the package ships: adapters open to the logged-in user, FTDI latency timer 1 ms.
inline constexpr const char* kUdevRuleFile = "packaging/60-tunedeck.rules";

struct PortHolder {
  int pid = 0;
  std::string command;  // the program's name, then its command line where readable
};

struct PortHolders {
  std::vector<PortHolder> processes;  // this process left out
  bool incomplete = false;            // some processes could not be looked at (not root)
};

// The processes that have `path` open, from each process's open descriptors under `proc`.
PortHolders FindPortHolders(const std::string& path, const std::string& proc = "/proc");

// The finding for a port another program holds (`exclusive`: it refused our open) or only has
// open too; empty when nobody else is known to hold it.
std::optional<Finding> HoldersFinding(const std::string& path, const PortHolders& holders,
                                      bool exclusive);

// brltty is installed (one of env.brltty_files exists).
bool BrlttyInstalled(const DoctorEnvironment& env);

// CH340 and CP210x USB adapters that are plugged in but have no serial port, e.g.
// "CH340 (1a86:7523) at 1-1.2".
std::vector<std::string> AdaptersWithoutPort(const std::string& usb);

}  // namespace tunedeck
