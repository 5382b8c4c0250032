#pragma once
// One servo means one. The ID write carries no target: it reaches every servo on the line, and
// the answers of servos that answer the ID read at the same moment meet on the wire as one byte
// that looks like one ID. So before an ID write the whole bus is asked, ID by ID, and the write
// goes out only when exactly one servo answers and the ID read agrees with it; after it, the
// same census confirms it (or, when its answer was lost, tells what the servo holds).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/id_list.h"
#include "core/device/sequences.h"
#include "core/doctor/diagnosis.h"

namespace tunedeck {

// A few character times plus the adapter's latency: the USB-serial driver's latency timer of
// `path` when it has one, else a margin for the USB frame and the scheduler.
std::chrono::microseconds AnswerWaitFor(const DeviceBus& bus, const std::string& path);

// One ID asked with the stretch read (it changes nothing on the device), as a scan asks it.
// An ID that gives no answer is asked once more before it counts as silent; after each time-out
// the line is waited out for one more answer time (bytes dropped), so a late answer is never
// taken for the next frame's. A garbled answer (a late answer to another frame reads so) or one
// with a line error is waited out and asked again too, and a lost echo is tried once more.
struct IdAsk {
  Transfer transfer;                // the last exchange
  std::optional<FindingCode> code;  // ClassifyExchange of it; nullopt: a whole, clean answer
  std::int32_t asks = 0;
  bool Answered() const { return code != FindingCode::kNoAnswer && !LineFailed(); }
  bool LineFailed() const {
    return code == FindingCode::kNoEcho || code == FindingCode::kWrongEcho ||
           code == FindingCode::kPortError;
  }
};
IdAsk AskId(DeviceBus& bus, std::int32_t id, std::chrono::microseconds answer_wait);

struct BusCensus {
  std::vector<std::int32_t> ids;  // every ID that answered, ascending
  // IDs whose answer had bytes right behind it: a second servo on the same ID.
  std::vector<std::int32_t> shared;
  // The line itself failed (no echo, a wrong echo, the port) at `failed_id`: the census stopped.
  std::optional<FindingCode> line_problem;
  std::int32_t failed_id = -1;
};
// Every ID 0..31 asked with AskId; zero `answer_wait`: AnswerWaitFor the bus's port, at least
// 5 ms.
BusCensus TakeCensus(DeviceBus& bus, std::chrono::microseconds answer_wait = {});

enum class LoneCheck : std::uint8_t {
  kOk,        // one servo answers, and the ID read names it
  kNone,      // nothing answers
  kSeveral,   // more than one servo answers
  kDisagree,  // one answers, but the ID read does not name it (or got no answer)
  kLine,      // the line itself failed
};
struct LoneServo {
  LoneCheck check = LoneCheck::kNone;
  std::int32_t id = -1;  // kOk
  BusCensus census;
  bool Ok() const { return check == LoneCheck::kOk; }
  // For kSeveral: "3 servos answer (1, 4, 9): connect the servo to renumber alone".
  std::string Problem() const;
};
// The census, then the ID read.
LoneServo FindLoneServo(DeviceBus& bus, std::chrono::microseconds answer_wait = {});

enum class IdWriteEnd : std::uint8_t {
  kConfirmed,  // the new ID answers, alone
  kStillOld,   // the servo still answers as its old ID, alone: nothing changed
  kOther,      // something else answers: see `after`
};
struct ConfirmedIdWrite {
  IdWriteResult write = IdWriteResult::kNoAnswer;  // what the ID write's own answer said
  IdWriteEnd end = IdWriteEnd::kOther;
  BusCensus after;  // the census after the write
  bool Ok() const { return end == IdWriteEnd::kConfirmed; }
  bool AnswerLost() const { return write != IdWriteResult::kOk; }
  // "the servo now holds ID 7", "still ID 2", or what answers now.
  std::string Holds(std::int32_t from, std::int32_t to) const;
};
// The ID write to `to` for the lone servo `from` (found by FindLoneServo), then the census that
// confirms it: `to` answers and nothing else does. Whatever the write's own answer said, the
// census tells what the servo holds.
ConfirmedIdWrite WriteIdConfirmed(DeviceBus& bus, std::int32_t from, std::int32_t to,
                                  std::chrono::microseconds answer_wait = {});

}  // namespace tunedeck
