/*
 * Opens a raw pseudo-terminal and plays the device side of it: tests send and receive bytes on the
 * master while the code under test opens the path. Both transfers loop on a non-blocking
 * descriptor until done or out of time, and a hangup ends them.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tunedeck::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Rounds up, so that a remaining 0.4 ms polls for 1 ms instead of spinning with 0.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}
}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand
  // here.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    if (master_ >= 0)
      ::close(master_);
    throw std::runtime_error("cannot make a pseudo-terminal");
  }
  path_ = name;
  // Termios requests on the far end act on the terminal side.
  termios t{};
  if (::tcgetattr(master_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
  }
}

PtyPair::~PtyPair() {
  Hangup();
}

bool PtyPair::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    if (Clock::now() >= deadline)
      return false;
    pollfd fd{master_, POLLOUT, 0};
    ::poll(&fd, 1, MsLeft(deadline));
  }
  return bytes.empty();
}

// May return fewer bytes than asked. Reading comes before the deadline check, so a zero timeout
// still collects what is waiting.
std::string PtyPair::Receive(std::size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = Clock::now() + timeout;
  while (got.size() < count && master_ >= 0) {
    char buf[4096];
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (Clock::now() >= deadline)
      break;
    if (n < 0 && errno == EIO) {
      // The terminal side is not open (yet, or any more): nothing can come until it is.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    pollfd fd{master_, POLLIN, 0};
    ::poll(&fd, 1, MsLeft(deadline));
  }
  return got;
}

void PtyPair::Hangup() {
  if (master_ >= 0)
    ::close(master_);
  // Marks the end as closed, so the destructor can call this again without closing twice.
  master_ = -1;
}

}  // namespace tunedeck::testing
