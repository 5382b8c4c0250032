#pragma once
// The host end of a virtual device's line as a plain raw file descriptor, so the device's tests
// do not lean on the serial component.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/protocol/frames.h"

namespace tunedeck {

class RawPort {
 public:
  explicit RawPort(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios t{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~RawPort() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool Write(const Bytes& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `count` bytes are in or `wait` has passed.
  Bytes Read(std::size_t count, std::chrono::milliseconds wait) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Everything that arrives within `wait`.
  Bytes Drain(std::chrono::milliseconds wait) { return Read(4096, wait); }

  Bytes Exchange(const Bytes& frame, std::size_t count,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    if (!Write(frame)) {
      return {};
    }
    return Read(count, wait);
  }

 private:
  int fd_;
};

// `a` followed by `b`: the bytes of frames or answers that travel back to back.
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tunedeck
