#pragma once
// The serial component's two worker threads. Each is started by TCustomCommX::StartThreads and
// stopped and joined by TCustomCommX::Close; both use the component's line and report to the
// owner thread through the component.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/serial/serial_line.h"

namespace tunedeck {

class TCustomCommX;

// Writes the queued buffers in order; in the half-duplex flow-control settings it raises (or
// drops) RTS before each burst of buffers and puts it back after the last.
class TCommTransThread {
 public:
  // Throws when the thread's wake signal cannot be made.
  TCommTransThread(TCustomCommX& comm, SerialLine& line);
  ~TCommTransThread();
  TCommTransThread(const TCommTransThread&) = delete;
  TCommTransThread& operator=(const TCommTransThread&) = delete;

  void Start();  // throws std::system_error
  // Hands a buffer over; from then on the thread owns it. False (and the block freed) when the
  // thread no longer takes buffers.
  bool Post(std::unique_ptr<std::uint8_t[]> block, std::int32_t count);
  // Wakes the thread; a write waiting for room looks at FPaused and the stop flag again.
  void Wake() { FWaker.Signal(); }
  void Stop();  // sets the stop flag, then wakes
  void Join();
  // Owner side of a purge: drops the buffers not yet taken and finishes them at once, so the
  // purge never waits on this thread for them (it may itself be waiting for the owner thread,
  // in an error report).
  void DropQueued();

  std::atomic<bool> FPaused{false};        // set by PurgeTransmit: drop buffers unwritten
  std::atomic<std::int32_t> FCharTime{0};  // ms

 private:
  struct Message {
    std::unique_ptr<std::uint8_t[]> block;
    std::int32_t count = 0;
  };

  void Execute();
  void BeginTransmit();
  void EndTransmit();
  void WriteBlock(const std::uint8_t* bytes, std::int32_t count);
  void NoteLineErrors();
  bool Halted() const { return FPaused || FStop; }

  TCustomCommX& FComm;
  SerialLine& FLine;
  LineWaker FWaker;
  std::mutex FQueueLock;  // FQueue, FClosed
  std::deque<Message> FQueue;
  bool FClosed = false;
  std::atomic<bool> FStop{false};
  // Line errors met while writing, reported once the queue has run empty: a blocking report
  // in the middle of the buffers would wait for an owner thread that may itself be waiting for
  // those buffers (PurgeTransmit).
  std::uint32_t FPendingErrors = 0;
  std::thread FThread;
};

// Waits for line events and reports them to the owner thread: line errors, breaks, and new
// bytes in the input queue.
class TCommReceiveThread {
 public:
  TCommReceiveThread(TCustomCommX& comm, SerialLine& line);
  ~TCommReceiveThread();
  TCommReceiveThread(const TCommReceiveThread&) = delete;
  TCommReceiveThread& operator=(const TCommReceiveThread&) = delete;

  void Start();  // throws std::system_error
  void Stop();   // sets the stop flag, then wakes
  void Join();

 private:
  void Execute();

  TCustomCommX& FComm;
  SerialLine& FLine;
  LineWaker FEvent;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace tunedeck
