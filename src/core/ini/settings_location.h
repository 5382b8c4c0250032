#pragma once
// Where the settings file "Tunedeck.ini" lives. Beside the executable while its folder can be
// written (a build, the demo folder); otherwise, for an installed program, in
// $XDG_CONFIG_HOME/tunedeck/ (default ~/.config/tunedeck/). The window and the command line
// read the same file.
#include <string>

namespace tunedeck {

inline constexpr const char* kSettingsFileName = "Tunedeck.ini";

// The folder of the running executable, with a trailing '/'; empty when it cannot be found.
std::string ExecutableDirectory();

// The folder the package installs the programs into (fixed when the program is built).
std::string InstalledProgramFolder();

// The settings file for an executable in `exe_dir` (with or without a trailing '/'). Pure apart
// from asking whether `exe_dir` can be written and reading the environment; creates nothing.
// The installed program folder never holds it, even for root, who could write there.
std::string SettingsFileLocation(const std::string& exe_dir);

// The folder of `path` is created (with its parents) when missing; false when it cannot be.
bool EnsureParentFolder(const std::string& path);

}  // namespace tunedeck
