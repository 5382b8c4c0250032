#pragma once
// PtyPair: a pseudo-terminal whose far end a test plays. The code under test opens Path() (the
// terminal side) like any serial port; the test writes what the device would send with Send and
// reads what was sent to the device with Receive.
//
// The terminal side starts in raw mode, so nothing is echoed or translated before the code under
// test opens it. A pseudo-terminal has no modem lines or error counters, and keeps only 8 data
// bits without parity whatever is asked of it.
//
// Not thread-safe: use one PtyPair from one thread at a time (Send and Receive may run on two
// different threads at once).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tunedeck::testing {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pseudo-terminal can be made
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The terminal side's device path, e.g. "/dev/pts/3".
  const std::string& Path() const { return path_; }
  // The far end's descriptor (non-blocking); -1 after Hangup.
  int FarEnd() const { return master_; }

  // Sends bytes as the device; true when all went out.
  bool Send(std::string_view bytes);
  // Reads what the code under test sent until `count` bytes have come or `timeout` has passed.
  std::string Receive(std::size_t count, std::chrono::milliseconds timeout);
  // Drops the line: closes the far end, which hangs up the terminal side.
  void Hangup();

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace tunedeck::testing
