#pragma once
// The scan: which IDs answer on a bus of daisy-chained servos, each with its live stretch and
// speed. It asks each ID with the stretch read, which changes nothing on the device (the free
// frame would drop the torque of a loaded robot, so it never goes out). An absent ID costs only
// the wait for an answer that does not come, counted from the end of the echo.
//
// Thread contract: a plain function over the bus; a window may run it on a worker thread as long
// as nothing else uses the bus meanwhile, and stop it between IDs through ScanOptions::stopped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/device_bus.h"
#include "core/doctor/diagnosis.h"
#include "core/protocol/frames.h"

namespace tunedeck {

// An answer wait of the port's whole receive time-out: for IDs expected to answer, where being
// sure matters more than time.
inline constexpr std::chrono::microseconds kWholeTimeOut = std::chrono::microseconds::max();

struct ScanOptions {
  std::vector<std::int32_t> ids;  // asked in this order; empty: 0..31
  // How long after the echo an answer may take to begin; zero: DefaultAnswerWait().
  std::chrono::microseconds answer_wait{0};
  bool blocks = false;            // read each lone device's block too
  std::function<bool()> stopped;  // asked before each ID: true ends the scan there
  // After each ID asked: that ID, how many are done, how many in all.
  std::function<void(std::int32_t id, std::size_t done, std::size_t total)> on_id;
};

struct ScanFinding {
  std::int32_t id = 0;
  // Extra, short or garbled bytes, or a different answer on a second look: two devices may
  // share this ID. `why` says what was seen; stretch, speed and block are then not kept.
  bool shared = false;
  std::string why;
  std::int32_t stretch = 0;  // live, as the device answered it
  std::int32_t speed = 0;
  std::optional<ParameterBlock> block;  // with ScanOptions::blocks, when it came back sound
  std::string block_error;              // why there is no block
};

struct ScanResult {
  std::vector<ScanFinding> found;  // in the order asked
  std::size_t asked = 0;           // IDs asked
  // The line itself failed (no echo, a wrong echo, the port): the scan stopped at `failed_id`,
  // and the doctor is the next step.
  std::optional<FindingCode> line_problem;
  std::int32_t failed_id = -1;
  bool stopped = false;  // ScanOptions::stopped ended it early
  std::chrono::microseconds answer_wait{0};
  std::chrono::microseconds elapsed{0};
  bool Empty() const { return found.empty(); }
};

// A few character times plus the adapter's latency: the USB-serial driver's latency timer of
// `path` when it has one, else a margin for the USB frame and the scheduler.
std::chrono::microseconds DefaultAnswerWait(const DeviceBus& bus, const std::string& path);

ScanResult ScanBus(DeviceBus& bus, const ScanOptions& options);

// "0-31", "1,4,9", "3-5,9", "7": IDs 0..31, each once, in ascending order. Empty with `error`
// set for anything else, an ID given twice ("1,1", "3-5,4") included.
std::optional<std::vector<std::int32_t>> ParseIdRange(std::string_view text, std::string& error);

// A scan of 0..31 as the doctor takes it (DoctorEnvironment::scan).
ScanLook ScanForDoctor(DeviceBus& bus);

// How to tell apart two devices that share `id`.
std::string SharedIdAdvice(std::int32_t id);
// What to check when nothing answers (what the doctor checks).
std::string EmptyBusAdvice();

}  // namespace tunedeck
