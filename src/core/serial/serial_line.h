#pragma once
// SerialLine: what the serial port component needs from the operating system for one port. The
// POSIX layer (termios) is PosixSerialLine; a Win32 layer would implement the same interface
// with overlapped I/O and a wake event instead of a wake descriptor.
//
// Thread contract: Open and Close run on the owner thread while no other thread uses the line.
// Between them, the owner thread and the component's two worker threads may call every other
// member concurrently (as they would with one OS handle); the line keeps its own small state
// (error counters, time-outs) safe for that.
//
// Nothing here blocks without a way out: reads and writes never block, and the waits return on
// the line, on a LineWaker, or at a deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/serial/comm_dcb.h"

namespace tunedeck {

// Wakes a thread waiting on a line (the worker threads' stop and abort signal). Signal may be
// called from any thread; Drain is called by the waiting thread.
class LineWaker {
 public:
  LineWaker();
  ~LineWaker();
  LineWaker(const LineWaker&) = delete;
  LineWaker& operator=(const LineWaker&) = delete;

  void Signal();
  void Drain();
  // Blocks until signalled (true) or `deadline` passes (false); leaves the signal set.
  bool Wait(std::chrono::steady_clock::time_point deadline =
                std::chrono::steady_clock::time_point::max());
  int NativeHandle() const { return read_fd_; }  // readable while signalled

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;  // same as read_fd_ for an eventfd
};

enum LinePurge : unsigned { kPurgeInput = 1, kPurgeOutput = 2 };
enum class ModemLine { kRts, kDtr };

// What a wait saw. Several bits may be set at once.
enum LineWait : unsigned {
  kWaitReadable = 0x01,  // bytes are waiting (for Wait); new bytes arrived (for WaitEvent)
  kWaitWritable = 0x02,
  kWaitBreak = 0x40,    // the line reported a break (WaitEvent, where the driver counts them)
  kWaitHangUp = 0x100,  // the line is gone (unplugged, far end closed): reads and writes fail
  kWaitWoken = 0x200,   // the waker was signalled
  kWaitTimedOut = 0x400,
  kWaitFailed = 0x800,  // the wait itself failed
};

// Error bits as the Windows serial interface numbers them.
enum LineError : std::uint32_t {
  kErrRxOver = 0x01,   // input queue overflow
  kErrOverrun = 0x02,  // hardware overrun
  kErrParity = 0x04,
  kErrFrame = 0x08,
  kErrBreak = 0x10,
};

struct LineStatus {
  std::uint32_t errors = 0;   // LineError bits since the last call
  std::int32_t in_queue = 0;  // bytes waiting to be read
};

struct LineTimeouts {
  std::uint32_t read_ms = 0;   // a read that finds nothing waits at most this long
  std::uint32_t write_ms = 0;  // a write completes after at most this long; 0: no limit
};

class SerialLine {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~SerialLine() = default;

  // Opens the device exclusively (no other program can open it until Close) in raw mode.
  virtual bool Open(const std::string& path) = 0;
  // Restores what Open changed, discards pending input and output, closes. Safe when closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::uint32_t NativeHandle() const = 0;  // all ones while closed

  virtual bool SetQueueSizes(std::int32_t in_bytes, std::int32_t out_bytes) = 0;
  // Reads the line's current settings (as far as the system tells them).
  virtual bool GetSettings(TCommDcb& dcb) = 0;
  // Applies every field; false when the system rejects one (an unsupported rate, say).
  // Success never depends on reading the settings back: some devices keep only part of them.
  virtual bool SetSettings(const TCommDcb& dcb) = 0;
  virtual bool SetTimeouts(const LineTimeouts& timeouts) = 0;
  virtual LineTimeouts Timeouts() const = 0;

  virtual bool Purge(unsigned what) = 0;  // LinePurge bits
  // Raises or drops a modem line. Quietly false where the device has none.
  virtual bool SetModemLine(ModemLine line, bool on) = 0;
  // Errors since the last call (and clears them), plus the input count.
  virtual LineStatus ClearErrors() = 0;

  // Never block. Bytes moved (0: nothing waiting / no room), or -1 when the line failed
  // (including a line that has gone away).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* bytes, std::int32_t count) = 0;
  // Blocks until the output queue has gone out on the wire (or was purged, or the line failed).
  virtual bool Drain() = 0;

  // Waits until the line is readable or writable (`what`: kWaitReadable and/or kWaitWritable),
  // the line hangs up, `waker` (may be null) is signalled, or `deadline` passes.
  virtual unsigned Wait(unsigned what, LineWaker* waker, Clock::time_point deadline) = 0;
  // The receive thread's wait for line events: returns when new bytes arrive (not merely when
  // unread bytes are still waiting), on a break, on a hang-up (reported once; later waits only
  // watch the waker) or when `waker` is signalled. No time limit.
  virtual unsigned WaitEvent(LineWaker& waker) = 0;
  // True once the open line has reported that it is gone (a hang-up, an end of file, an I/O
  // error: an unplugged adapter); false again after the next Open. Any thread.
  virtual bool HungUp() const = 0;
};

using LineFactory = std::function<std::unique_ptr<SerialLine>()>;

// The line layer of this system.
std::unique_ptr<SerialLine> CreateSystemLine();

}  // namespace tunedeck
