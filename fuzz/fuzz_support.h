#pragma once
// What the harnesses share. A property that fails stops the run like a crash (FUZZ_CHECK), so
// the fuzzer keeps the input.
//
// The readers under test take file names: each input is written to a file in a folder of its
// own (in memory where /dev/shm exists), made once a run and removed at its end.
#include <stdlib.h>

#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ::abort();                                                                         \
    }                                                                                    \
  } while (false)

namespace tunedeck::fuzz {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                                     : std::string("/tmp")) +
                          "/tunedeck-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ::abort();
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Writes the input as `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      ::abort();
    }
    return file;
  }

 private:
  std::string path_;
};

// One folder for the whole run.
inline const ScratchFolder& Scratch() {
  static const ScratchFolder folder;
  return folder;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tunedeck::fuzz
