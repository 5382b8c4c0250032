#pragma once
// Linux: terminal settings applied with the kernel's own request. The C library's tcsetattr
// reads the settings back and fails when the device kept only part of them (a pseudo-terminal
// drops parity and data bits other than 8), although the request itself succeeded; a line's
// success must not depend on that read-back.
#include <cstdint>

namespace tunedeck::detail {

struct TermiosFields {
  std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;  // the speed is in cflag
  std::uint8_t line = 0;
  const std::uint8_t* cc = nullptr;  // control characters, C library numbering
  int cc_count = 0;
};

// 0, or -1 with errno set (what the kernel's request returned).
int SetTermiosUnchecked(int fd, const TermiosFields& fields);

}  // namespace tunedeck::detail
