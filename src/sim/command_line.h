#pragma once
// The command line of the tunedeck-sim program, parsed apart from the program so it can be
// tested in-process.
#include <string>
#include <vector>

#include "sim/virtual_device.h"

namespace tunedeck {

struct SimCommandLine {
  bool help = false;     // --help: print the usage and stop
  bool version = false;  // --version: print the name, version and build date and stop
  std::string link;
  std::string log_path;  // empty: no log
  DeviceOptions options;
  std::vector<Fault> faults;
  std::string control;  // control commands from this FIFO, or "-" for standard input; empty: none
};

extern const char kSimUsage[];

// `args` without the program name. On a bad command line, false with `error` set (the program
// then prints it and the usage, and exits with code 2).
bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out,
                         std::string& error);

}  // namespace tunedeck
