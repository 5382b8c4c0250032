/*
 * Looks, without writing anything, for what would stop a file from being saved at a path and
 * returns the first obstacle as a message.
 */
#include "core/ini/output_file.h"

#include <unistd.h>

#include <filesystem>

namespace tunedeck {

std::optional<std::string> OutputFileProblem(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    return std::string("\"\" names no file: give a file name");
  }
  std::error_code ec;
  const fs::path out(path);
  if (fs::is_directory(out, ec)) {
    return path + " is a folder: give a file name";
  }
  // A bare name has an empty parent path, so the current folder is tested in its place.
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  if (!fs::is_directory(folder, ec)) {
    return path + ": no such folder " + folder.string();
  }
  if (::access(folder.c_str(), W_OK) != 0 ||
      (fs::exists(out, ec) && ::access(out.c_str(), W_OK) != 0)) {
    return path + ": cannot write there";
  }
  return std::nullopt;
}

}  // namespace tunedeck
