#pragma once
// The scan: which IDs answer on a bus of daisy-chained servos, each with its live stretch and
// speed. It asks each ID with the stretch read, which changes nothing on the device (the free
// frame would drop the torque of a loaded robot, so it never goes out). An absent ID costs only
// the wait for an answer that does not come, counted from the end of the echo. Every program
// that asks which servos are on the line asks it this way: `scan`, `backup`, the doctor, the
// census before an ID write or a command for one servo, the scope and the Python module.
//
// An ID is named only from an answer that begins with that ID's own answer header. Bytes that
// do not (a late answer to an earlier frame, noise) name nothing: they are kept as stray bytes,
// which the census takes as a servo that answers late.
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

// How long the line is listened to for an answer that comes late: past the receive time-out
// (100 ms) that every exchange waits, with room for a servo 150 ms late on a busy machine.
inline constexpr std::chrono::microseconds kLateAnswerListen = std::chrono::milliseconds(300);

// Every byte that comes on the line within `span`, read off it.
Bytes ListenLine(DeviceBus& bus, std::chrono::microseconds span);

// A few character times plus the adapter's latency: the USB-serial driver's latency timer of
// `path` when it has one, else a margin for the USB frame and the scheduler.
std::chrono::microseconds AnswerWaitFor(const DeviceBus& bus, const std::string& path);

// One ID asked with the stretch read (it changes nothing on the device), as the scan asks it.
// An ID that gives no answer is asked once more before it counts as silent; after each time-out
// the line is waited out for one more answer time (bytes dropped), so a late answer is never
// taken for the next frame's. When the ID's own answer header came late (within the wait-out,
// or before the next ask), the servo is there but slow (a busy machine): it is asked again with
// the whole receive time-out. An answer under another header (a late answer to another frame reads
// so), a garbled one or one with a line error is waited out and asked again too, and a lost echo is
// tried once more.
struct IdAsk {
  Frame frame;                      // the stretch read of the ID
  Transfer transfer;                // the last exchange
  std::optional<FindingCode> code;  // ClassifyExchange of it; nullopt: a whole, clean answer
  std::int32_t asks = 0;
  // Bytes no servo of this ID sends, seen while it was asked: dropped before a frame went out,
  // an answer under another header, bytes that came after a silence (each unless it begins with
  // the ID's own answer header).
  std::size_t stray = 0;
  bool Answered() const { return code != FindingCode::kNoAnswer && !LineFailed(); }
  bool LineFailed() const {
    return code == FindingCode::kNoEcho || code == FindingCode::kWrongEcho ||
           code == FindingCode::kPortError;
  }
  // The last answer begins with the ID's own answer header: this ID answered, whatever else
  // was wrong with it.
  bool OwnHeader() const;
};
IdAsk AskId(DeviceBus& bus, std::int32_t id, std::chrono::microseconds answer_wait);

struct ScanOptions {
  std::vector<std::int32_t> ids;  // asked in this order; empty: 0..31
  // How long after the echo an answer may take to begin; zero: DefaultAnswerWait().
  std::chrono::microseconds answer_wait{0};
  bool blocks = false;            // read each lone device's block too
  std::function<bool()> stopped;  // asked before each ID: true ends the scan there
  // After each ID asked: that ID, how many are done, how many in all.
  std::function<void(std::int32_t id, std::size_t done, std::size_t total)> on_id;
  // How long the line is listened to for a late answer: after the last ID (every byte there is
  // stray), or with `listen_id`, right after that ID's answers (a byte there is a second servo
  // answering late on it). Zero: no listen.
  std::chrono::microseconds listen{0};
  std::optional<std::int32_t> listen_id;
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

// Bytes that no servo asked would send, seen while `id` was asked (-1: in the listen after the
// last ID): a servo answering late, or noise.
struct StrayBytes {
  std::int32_t id = -1;
  std::size_t count = 0;
};

struct ScanResult {
  std::vector<ScanFinding> found;  // in the order asked
  std::size_t asked = 0;           // IDs asked
  // The line itself failed (no echo, a wrong echo, the port): the scan stopped at `failed_id`,
  // and the doctor is the next step.
  std::optional<FindingCode> line_problem;
  std::int32_t failed_id = -1;
  bool stopped = false;  // ScanOptions::stopped ended it early
  std::vector<StrayBytes> stray;
  std::chrono::microseconds answer_wait{0};
  std::chrono::microseconds elapsed{0};
  bool Empty() const { return found.empty(); }
  std::size_t StrayCount() const;
  // "3 bytes that no servo asked sends came while IDs 5, 6 were asked (a servo answering
  // late, or noise); they name no servo"; empty without stray bytes.
  std::string StrayText() const;
  // With a line problem: "the scan stopped at ID 5 on /dev/ttyUSB0: no-echo" (without " on ..."
  // when `port` is empty).
  std::string StopText(const std::string& port = {}) const;
};

// A few character times plus the adapter's latency: AnswerWaitFor(bus, path).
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
