/*
 * Runs every exchange of a bus through one path, Run, which sends the frame, counts line errors,
 * records the traffic and keeps the result for later error messages. Exchange and Poll differ only
 * in how they treat the line before sending. The flag clean_ links the calls: Run sets it from the
 * exchange just ended, Trailing clears it when more bytes turn up, and the next Poll reads it to
 * choose between a look and a full wait.
 */
#include "core/device/device_bus.h"

#include <thread>

#include "core/device/traffic_trace.h"
#include "core/protocol/line_time.h"
#include "core/serial/comm_x.h"

namespace tunedeck {

void SetBusLine(TCustomCommX& comm, std::int32_t time_out_ms) {
  comm.SetBitRate(kBusBitRate);
  comm.SetParityBit(cpbEven);
  comm.SetFlowCtrl(cfcNone);
  comm.SetTimeOutReceive(time_out_ms);
}

DeviceBus::DeviceBus(TCustomCommX& comm, std::string port, TrafficTrace* trace)
    : comm_(comm), port_(std::move(port)), trace_(trace) {}

Transfer DeviceBus::Exchange(const Frame& frame, std::int32_t reply_length) {
  return Exchange(frame, reply_length, std::chrono::microseconds::max());
}

Transfer DeviceBus::Exchange(const Frame& frame, std::int32_t reply_length,
                             std::chrono::microseconds answer_wait) {
  return Run(frame, reply_length, answer_wait, QuietLine::kWait);
}

Transfer DeviceBus::Poll(const Frame& frame, std::int32_t reply_length) {
  return Run(frame, reply_length, std::chrono::microseconds::max(),
             clean_ ? QuietLine::kLook : QuietLine::kWait);
}

Transfer DeviceBus::Run(const Frame& frame, std::int32_t reply_length,
                        std::chrono::microseconds answer_wait, QuietLine quiet) {
  Transfer transfer;
  // Wrapped as a callable so that around_ can run it or leave it out; left out, nothing is sent or
  // traced, and the untouched default transfer is what gets stored and returned.
  const auto exchange = [&] {
    const auto at = std::chrono::system_clock::now();
    // The port's error count keeps running, so this exchange's share is the difference: 5 before
    // and 7 after gives 2.
    const std::uint32_t errors_before = comm_.LineErrorCount();
    transfer = TransactDetailed(comm_, frame, reply_length, answer_wait, quiet);
    transfer.line_errors = comm_.CollectLineErrors() - errors_before;
    if (trace_ != nullptr) {
      trace_->Record(port_, frame, transfer, at);
    }
  };
  if (around_) {
    around_(frame, exchange);
  } else {
    exchange();
  }
  last_ = transfer;
  // Bytes discarded before the send also count against a clean line, even if the answer itself
  // came whole.
  clean_ = transfer.Clean() && transfer.discarded == 0;
  last_frame_ = frame;
  last_length_ = reply_length;
  return transfer;
}

std::chrono::nanoseconds DeviceBus::CharacterTime() const {
  return tunedeck::CharacterTime(comm_);
}

Bytes DeviceBus::Trailing(std::chrono::steady_clock::time_point deadline) {
  // One call takes at most 64 bytes, so a caller draining a noisy line has to call again until it
  // gets nothing.
  Bytes buf(64);
  const std::int32_t n =
      comm_.ReadBufferUntil(buf.data(), static_cast<std::int32_t>(buf.size()), deadline);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!buf.empty()) {
    clean_ = false;  // more came after the answer: the next poll waits in full
  }
  return buf;
}

Bytes DeviceBus::TrailingReply() {
  // Counted from the last byte received, not from now: at 115200 baud with 11 bits a character,
  // the window is about 191 microseconds.
  return Trailing(comm_.LastReceived() + 2 * CharacterTime());
}

void DeviceBus::Sleep(std::chrono::milliseconds ms) const {
  if (sleeper_) {
    sleeper_(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

}  // namespace tunedeck
