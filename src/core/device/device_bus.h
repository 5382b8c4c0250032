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

class DeviceBus {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  DeviceBus(TCustomCommX& comm, std::string port, TrafficTrace* trace = nullptr);

  // One transaction (purge, send, read `reply_length` bytes, echo included), traced.
  Transfer Exchange(const Frame& frame, std::int32_t reply_length);

  // A pause the device needs (after an ID write, after an offset write).
  void Sleep(std::chrono::milliseconds ms) const;
  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  const std::string& Port() const { return port_; }
  void SetTrace(TrafficTrace* trace) { trace_ = trace; }
  // The last exchange, for error messages.
  const Transfer& Last() const { return last_; }
  const Frame& LastFrame() const { return last_frame_; }
  std::int32_t LastReplyLength() const { return last_length_; }
  // Bytes that arrive after the last reply until `deadline`: a second device answering too, or
  // noise, shows there.
  Bytes Trailing(std::chrono::steady_clock::time_point deadline);

 private:
  TCustomCommX& comm_;
  std::string port_;
  TrafficTrace* trace_;
  Sleeper sleeper_;
  Transfer last_;
  Frame last_frame_;
  std::int32_t last_length_ = 0;
};

}  // namespace tunedeck
