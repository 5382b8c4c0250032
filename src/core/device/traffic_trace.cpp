/*
 * Turns one bus exchange into a line of text and appends it to a file held open for the object's
 * life. Open is the only way to get an object, so the file pointer is valid from construction
 * until the destructor closes it. Record builds on the static FormatLine, which also works without
 * a file.
 */
#include "core/device/traffic_trace.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tunedeck {

std::string TraceHex(const Bytes& bytes) {
  return bytes.empty() ? "-" : HexBytes(bytes);
}

std::string LocalTimeText(std::chrono::system_clock::time_point time, bool iso) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(since_epoch / 1'000'000);
  long micros = static_cast<long>(since_epoch % 1'000'000);
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 us gives
  // second 0 and -1, turned here into second -1 and 999999.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t n =
      std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%06ld", micros);
  std::string out = text;
  if (iso) {
    // Minutes east of UTC; the sign is printed apart, so that -12600 s, or -210 minutes, comes out
    // as -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long shown = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', shown / 60,
                  shown % 60);
    out += text;
  }
  return out;
}

std::unique_ptr<TrafficTrace> TrafficTrace::Open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    error = "cannot open trace file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TrafficTrace>(new TrafficTrace(file));
}

TrafficTrace::~TrafficTrace() {
  std::fclose(file_);
}

std::string TrafficTrace::FormatLine(const std::string& port, const Frame& sent,
                                     const Transfer& transfer,
                                     std::chrono::system_clock::time_point at) {
  std::string line = LocalTimeText(at);
  line += "  " + port + "  " + TraceHex(sent) + "  " + TraceHex(transfer.received) + "  " +
          std::to_string(transfer.micros) + " us  " + TransferResultName(transfer.result);
  if (transfer.line_errors != 0) {
    line += " (line errors)";
  }
  return line;
}

void TrafficTrace::Record(const std::string& port, const Frame& sent, const Transfer& transfer,
                          std::chrono::system_clock::time_point at) {
  const std::string line = FormatLine(port, sent, transfer, at) + "\n";
  // The line is formatted before the lock is taken; the lock keeps the lines of several threads
  // from mixing.
  std::lock_guard guard(lock_);
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

}  // namespace tunedeck
