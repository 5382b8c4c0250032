#pragma once
// tunedeck-cli as a function, so tests can run it in-process as well as the program.
#include <iosfwd>

namespace tunedeck {

// Parses the arguments, runs the chosen command, returns the exit status (0, 1, 2 or 3).
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tunedeck
