#pragma once
// PosixSerialLine: SerialLine on a POSIX terminal device (termios).
//
// - Exclusive open: O_NOCTTY | O_NONBLOCK, an advisory flock (which holds for every program,
//   root included) and TIOCEXCL; both are released before the descriptor is closed.
// - Raw mode with VMIN 1 / VTIME 0 on a non-blocking descriptor, so a read with nothing waiting
//   fails with EAGAIN and a read of 0 bytes can only mean a line that has gone away.
// - The termios found at open are put back on close.
// - Low-latency mode where the driver allows it (USB adapters batch input otherwise).
// - Modem lines, error counters and serial-info requests fail on devices that have none (a
//   pseudo-terminal): they are tried, and nothing depends on them.
// - On Linux the event wait is edge-triggered (epoll), so unread bytes do not keep waking it.
#if !defined(_WIN32)  // a Win32 layer would sit beside this one, with its own LineWaker
#include <termios.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/serial/serial_line.h"

namespace tunedeck {

// The line settings as termios: `base` (the terminal's settings as found) made raw and changed
// field by field. Nothing when a terminal cannot take them (an unknown rate or data size, 1.5
// stop bits with more than 5 data bits, XON equal to XOFF).
std::optional<termios> TermiosForDcb(const TCommDcb& dcb, const termios& base);

class PosixSerialLine : public SerialLine {
 public:
  PosixSerialLine() = default;
  ~PosixSerialLine() override;

  bool Open(const std::string& path) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  std::uint32_t NativeHandle() const override;

  bool SetQueueSizes(std::int32_t in_bytes, std::int32_t out_bytes) override;
  bool GetSettings(TCommDcb& dcb) override;
  bool SetSettings(const TCommDcb& dcb) override;
  bool SetTimeouts(const LineTimeouts& timeouts) override;
  LineTimeouts Timeouts() const override;

  bool Purge(unsigned what) override;
  bool SetModemLine(ModemLine line, bool on) override;
  LineStatus ClearErrors() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* bytes, std::int32_t count) override;
  bool Drain() override;

  unsigned Wait(unsigned what, LineWaker* waker, Clock::time_point deadline) override;
  unsigned WaitEvent(LineWaker& waker) override;
  bool HungUp() const override { return gone_; }

  // The termios speed constant for a rate in bits per second; false when there is none.
  static bool SpeedFor(std::uint32_t rate, speed_t& speed);

 protected:
  struct Counters {
    bool valid = false;
    long overrun = 0, buf_overrun = 0, parity = 0, frame = 0, brk = 0;
  };
  // The driver's error counters (TIOCGICOUNT); not valid where the device keeps none.
  virtual Counters ReadCounters() const;

 private:
  void NoteGone(bool gone) {
    if (gone)
      gone_ = true;
  }

  int fd_ = -1;
  bool locked_ = false;
  bool have_saved_ = false;
  termios saved_{};
  bool restore_serial_flags_ = false;
  int saved_serial_flags_ = 0;

  mutable std::mutex mutex_;  // guards what follows
  Counters error_base_;
  LineTimeouts timeouts_;

  // Used by the receive thread only (WaitEvent).
  int event_fd_ = -1;  // epoll on Linux
  int event_waker_fd_ = -1;
  bool event_line_gone_ = false;
  Counters break_base_;
  std::atomic<bool> gone_{false};    // the line reported a hang-up or an I/O error
  std::int32_t last_in_queue_ = -1;  // the non-epoll fallback's edge detection
};

}  // namespace tunedeck

#endif  // !_WIN32
