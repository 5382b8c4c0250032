#include "core/device/device_bus.h"

#include <thread>

#include "core/device/traffic_trace.h"

namespace tunedeck {

DeviceBus::DeviceBus(TCustomCommX& comm, std::string port, TrafficTrace* trace)
    : comm_(comm), port_(std::move(port)), trace_(trace) {}

Transfer DeviceBus::Exchange(const Frame& frame, std::int32_t reply_length) {
  Transfer transfer;
  const auto exchange = [&] {
    const auto at = std::chrono::system_clock::now();
    transfer = TransactDetailed(comm_, frame, reply_length);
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
  return transfer;
}

void DeviceBus::Sleep(std::chrono::milliseconds ms) const {
  if (sleeper_) {
    sleeper_(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

}  // namespace tunedeck
