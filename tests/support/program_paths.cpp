/*
 * Turns a path relative to the running program's folder into an absolute one, building each just
 * once under a lock.
 */
#include "support/program_paths.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace tunedeck::test {

const char* PathFromTestProgram(const char* relative) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  const std::lock_guard<std::mutex> lock(mutex);
  auto [at, added] = made.try_emplace(relative);
  if (added) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    at->second = (self.parent_path() / relative).lexically_normal().string();
  }
  // Later insertions do not move map nodes, so pointers handed out earlier stay valid.
  return at->second.c_str();
}

}  // namespace tunedeck::test
