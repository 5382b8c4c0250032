/*
 * Works out the settings file's path from the executable's folder, its write permission and the
 * environment. Only EnsureParentFolder changes the disk.
 */
#include "core/ini/settings_location.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tunedeck {

namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG path is invalid by the base-directory rules and is ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    return WithSlash(xdg);
  }
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the result is "/.config/".
  return WithSlash(home != nullptr && home[0] != '\0' ? home : "/") + ".config/";
}

}  // namespace

std::string ExecutableDirectory() {
  std::error_code ec;
  // The link leads to the real binary, so a start through a symbolic link gives the folder of its
  // target.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return {};
  }
  return WithSlash(exe.parent_path().string());
}

std::string InstalledProgramFolder() {
  return TUNEDECK_INSTALL_BINDIR;
}

std::string SettingsFileLocation(const std::string& exe_dir) {
  std::error_code ec;
  // Compares the folders themselves, not their spelling. If either cannot be examined the answer
  // is false, and the write test decides alone.
  const bool installed =
      !exe_dir.empty() && std::filesystem::equivalent(exe_dir, InstalledProgramFolder(), ec);
  if (!exe_dir.empty() && !installed && ::access(exe_dir.c_str(), W_OK) == 0) {
    return WithSlash(exe_dir) + kSettingsFileName;
  }
  return ConfigHome() + "tunedeck/" + kSettingsFileName;
}

bool EnsureParentFolder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) {
    return true;
  }
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // The folder itself is asked because create_directories also returns false when nothing had to
  // be created.
  return std::filesystem::is_directory(parent, ec);
}

}  // namespace tunedeck
