#pragma once
// A file a command is about to write (a parameter file, a robot backup): what would stop the
// write, found before the bus is touched, so a long read is never lost to a typo in a name.
#include <optional>
#include <string>

namespace tunedeck {

// "PATH is a folder: give a file name", "PATH: no such folder F", "PATH: cannot write there",
// or for an empty name "\"\" names no file: give a file name"; none when it can be written.
// Files are saved beside themselves and renamed, so the folder must take a new file.
std::optional<std::string> OutputFileProblem(const std::string& path);

}  // namespace tunedeck
