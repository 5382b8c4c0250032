#pragma once
// RecordingLine: a SerialLine that passes every call on to another line and writes down, in
// order and from whichever thread, the calls that act on the line: open, close, queue sizes,
// settings, time-outs, purges, modem lines, writes and drains. Tests use it where a
// pseudo-terminal shows nothing (RTS, DTR, the order of purges) and to make the line misbehave.
//
// Log entries: "open", "open failed", "close", "queues", "settings", "timeouts", "purge in",
// "purge out", "purge in+out", "rts 1", "rts 0", "dtr 1", "dtr 0", "write N" (N bytes asked),
// "drain".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/serial/serial_line.h"

namespace tunedeck {

// What the test holds: the log, and the faults it can set. Shared with every RecordingLine made
// for it, so it outlives the component's line.
class LineRecorder {
 public:
  std::vector<std::string> Log() const;
  void ClearLog();
  // Waits until `entry` is in the log; false after `timeout`.
  bool WaitFor(const std::string& entry, std::chrono::milliseconds timeout) const;
  // The settings of the last SetSettings call.
  std::optional<TCommDcb> LastSettings() const;
  // The thread that made each write, in the order of the "write N" entries.
  std::vector<std::thread::id> Writers() const;

  // Faults.
  void FailSettings(bool fail);           // SetSettings is recorded, then fails
  void InjectErrors(std::uint32_t bits);  // added to what the next ClearErrors reports
  // The line's counters move on a chosen exchange: `bits` are added, as InjectErrors does, when
  // the `nth` write from now (1: the next) goes out.
  void InjectErrorsOnWrite(std::int32_t nth, std::uint32_t bits);
  void HoldWrites(bool hold);  // Write blocks (after recording) while held
  void FailWrites(bool fail);  // Write fails (after recording), as on a lost line

 private:
  friend class RecordingLine;
  void Add(std::string entry);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> log_;
  std::optional<TCommDcb> last_settings_;
  std::vector<std::thread::id> writers_;
  bool fail_settings_ = false;
  std::uint32_t injected_errors_ = 0;
  std::int32_t errors_on_write_ = 0;  // writes to go until the bits below are injected
  std::uint32_t errors_on_write_bits_ = 0;
  bool hold_writes_ = false;
  bool fail_writes_ = false;
};

class RecordingLine : public SerialLine {
 public:
  RecordingLine(std::unique_ptr<SerialLine> inner, std::shared_ptr<LineRecorder> recorder);

  bool Open(const std::string& path) override;
  void Close() override;
  bool IsOpen() const override { return inner_->IsOpen(); }
  std::uint32_t NativeHandle() const override { return inner_->NativeHandle(); }
  bool SetQueueSizes(std::int32_t in_bytes, std::int32_t out_bytes) override;
  bool GetSettings(TCommDcb& dcb) override { return inner_->GetSettings(dcb); }
  bool SetSettings(const TCommDcb& dcb) override;
  bool SetTimeouts(const LineTimeouts& timeouts) override;
  LineTimeouts Timeouts() const override { return inner_->Timeouts(); }
  bool Purge(unsigned what) override;
  bool SetModemLine(ModemLine line, bool on) override;
  LineStatus ClearErrors() override;
  std::int32_t Read(void* buffer, std::int32_t count) override {
    return inner_->Read(buffer, count);
  }
  std::int32_t Write(const void* bytes, std::int32_t count) override;
  bool Drain() override;
  unsigned Wait(unsigned what, LineWaker* waker, Clock::time_point deadline) override {
    return inner_->Wait(what, waker, deadline);
  }
  unsigned WaitEvent(LineWaker& waker) override { return inner_->WaitEvent(waker); }
  bool HungUp() const override { return inner_->HungUp(); }

 private:
  std::unique_ptr<SerialLine> inner_;
  std::shared_ptr<LineRecorder> recorder_;
};

// For TCustomCommX::SetLineFactory: recording lines around the system's own.
LineFactory RecordingLineFactory(std::shared_ptr<LineRecorder> recorder);

}  // namespace tunedeck
