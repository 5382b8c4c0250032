#pragma once
// The bus as the device sequences see it: one exchange at a time on a port, each one recorded
// in the traffic trace when there is one. The fixed pauses the device needs go through Sleep(),
// which tests replace.
#include <chrono>
#include <functional>
#include <string>

#include "core/protocol/transaction.h"

namespace tunedeck {

class TCustomCommX;
class TrafficTrace;

// The bus's line settings on a port not yet open: 115200 baud, 8 data bits, even parity, 1 stop
// bit, no flow control, and the receive time-out of every exchange.
void SetBusLine(TCustomCommX& comm, std::int32_t time_out_ms);

class DeviceBus {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  // Runs around each exchange, so a program can show that it waits on the device or refuse an
  // exchange unsent: it calls `exchange` at most once; a refused exchange is a port error,
  // untraced.
  using Around = std::function<void(const Frame& frame, const std::function<void()>& exchange)>;

  DeviceBus(TCustomCommX& comm, std::string port, TrafficTrace* trace = nullptr);

  // One transaction (quiet line, send, read `reply_length` bytes, echo included), traced.
  Transfer Exchange(const Frame& frame, std::int32_t reply_length);
  // The same with the answer's first byte due within `answer_wait` of the echo's end.
  Transfer Exchange(const Frame& frame, std::int32_t reply_length,
                    std::chrono::microseconds answer_wait);
  // A read for sampling, sent back to back with the one before: right behind a clean exchange
  // (the whole answer, nothing dropped before it, nothing trailing it since) the line is only
  // looked at, not waited on for two character times; after anything else it gets the whole
  // wait. For frames that change nothing the device is not already doing (the free frame of a
  // limp joint), since a device that goes on talking can still be on the line when the frame
  // goes out; its bytes then spoil that reply (the echo check), never pass for it.
  Transfer Poll(const Frame& frame, std::int32_t reply_length);
  // One character time on this bus's line.
  std::chrono::nanoseconds CharacterTime() const;

  // A pause the device needs (after an ID write, after an offset write).
  void Sleep(std::chrono::milliseconds ms) const;
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  void SetAround(Around around) { around_ = std::move(around); }

  const std::string& Port() const { return port_; }
  void SetTrace(TrafficTrace* trace) { trace_ = trace; }
  // The last exchange, for error messages.
  const Transfer& Last() const { return last_; }
  const Frame& LastFrame() const { return last_frame_; }
  std::int32_t LastReplyLength() const { return last_length_; }
  // Bytes that arrive after the last reply until `deadline`: a second device answering too, or
  // noise, shows there.
  Bytes Trailing(std::chrono::steady_clock::time_point deadline);
  // Bytes that follow the last reply within two character times of its last byte (those
  // already waiting included).
  Bytes TrailingReply();

 private:
  Transfer Run(const Frame& frame, std::int32_t reply_length,
               std::chrono::microseconds answer_wait, QuietLine quiet);

  TCustomCommX& comm_;
  std::string port_;
  TrafficTrace* trace_;
  Sleeper sleeper_;
  Around around_;
  Transfer last_;
  // The last exchange ended clean and nothing has been seen on the line since.
  bool clean_ = false;
  Frame last_frame_;
  std::int32_t last_length_ = 0;
};

}  // namespace tunedeck
