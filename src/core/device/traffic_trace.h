#pragma once
// The traffic trace: one line per bus exchange, appended to a file, the same for every program.
//
//   2026-12-16 07:47:24.123456  /dev/ttyUSB0  A1 00  A1 00 21 00 ...  6021 us  ok
//
// Fields are separated by two spaces: local time with microseconds, port, bytes sent, bytes
// received ("-" for none), duration, and the result word last, where a fault stands out.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/protocol/transaction.h"

namespace tunedeck {

class TrafficTrace {
 public:
  // Appends to `path`, creating it. Empty pointer with `error` set when it cannot be opened.
  static std::unique_ptr<TrafficTrace> Open(const std::string& path, std::string& error);
  ~TrafficTrace();
  TrafficTrace(const TrafficTrace&) = delete;
  TrafficTrace& operator=(const TrafficTrace&) = delete;

  // Writes one line and flushes it, so a trace survives a crash of the program.
  void Record(const std::string& port, const Frame& sent, const Transfer& transfer,
              std::chrono::system_clock::time_point at);

  static std::string FormatLine(const std::string& port, const Frame& sent,
                                const Transfer& transfer, std::chrono::system_clock::time_point at);

 private:
  explicit TrafficTrace(std::FILE* file) : file_(file) {}
  std::mutex lock_;
  std::FILE* file_;
};

// Upper-case hex separated by spaces; "-" for no bytes.
std::string TraceHex(const Bytes& bytes);
// Local time to the microsecond: "2026-12-16 15:49:39.123456", or with `iso`
// "2026-12-16T15:49:39.123456+01:00" (the zone's offset from UTC at that moment).
std::string LocalTimeText(std::chrono::system_clock::time_point time, bool iso = false);

}  // namespace tunedeck
