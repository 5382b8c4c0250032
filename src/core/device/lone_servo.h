#pragma once
// One servo means one. The ID write carries no target: it reaches every servo on the line, and
// the answers of servos that answer the ID read at the same moment meet on the wire as one byte
// that looks like one ID. So before an ID write, and before a command for one servo that was
// given no ID, the whole bus is asked (the census: the scan of 0..31), and the write or the
// command goes on only when exactly one servo answers and the ID read agrees with it; after an
// ID write, the same census confirms it (or, when its answer was lost, tells what the servo
// holds).
//
// A servo that answers late leaves stray bytes on the line, which the census counts: before an
// ID write it also listens past its last ID for as long as a late answer can take. A servo that
// answers nothing at all cannot be seen by any census.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/id_list.h"
#include "core/device/scan.h"
#include "core/device/sequences.h"
#include "core/doctor/diagnosis.h"

namespace tunedeck {

struct BusCensus {
  std::vector<std::int32_t> ids;  // every ID that answered, ascending
  // IDs whose answer had bytes right behind it: a second servo on the same ID.
  std::vector<std::int32_t> shared;
  // The line itself failed (no echo, a wrong echo, the port) at `failed_id`: the census stopped.
  std::optional<FindingCode> line_problem;
  std::int32_t failed_id = -1;
  // Bytes that no servo asked sends (ScanResult::stray): a servo that answers late, or noise.
  std::size_t stray = 0;
};

// How the census listens for a servo that answers late (ScanOptions::listen and listen_id):
// past its last ID, or right after the answers of `id`.
struct CensusListen {
  std::chrono::microseconds span{0};
  std::optional<std::int32_t> id;
};

// Every ID 0..31 asked with the scan; zero `answer_wait`: AnswerWaitFor the bus's port, at
// least 5 ms.
BusCensus TakeCensus(DeviceBus& bus, std::chrono::microseconds answer_wait = {},
                     const CensusListen& listen = {});

// What the census is taken for: how long it listens, and the words of a refusal.
enum class LoneUse : std::uint8_t {
  kIdWrite,  // before an ID write: it also listens for a late answer past its last ID
  kCommand,  // a command for one servo that was given no ID
  kIdRead,   // the ID of the one servo on the line, asked for itself
};

enum class LoneCheck : std::uint8_t {
  kOk,        // one servo answers, and the ID read names it
  kNone,      // nothing answers
  kSeveral,   // more than one servo answers
  kLate,      // bytes came that no servo asked sends: a servo that answers late
  kDisagree,  // one answers, but the ID read does not name it (or got no answer)
  kLine,      // the line itself failed
};
struct LoneServo {
  LoneUse use = LoneUse::kIdWrite;
  std::string port;  // the bus's, for the words
  LoneCheck check = LoneCheck::kNone;
  std::int32_t id = -1;  // kOk
  BusCensus census;
  bool Ok() const { return check == LoneCheck::kOk; }
  // Why nothing goes on, in the words of its use: "3 servos answer (1, 4, 9): connect the servo
  // to renumber alone" before an ID write, "3 servos answer (1, 4, 9): give --id N" for a
  // command; empty when Ok().
  std::string Problem() const;
  // Naming the servo settles it (a usage error): a command found several servos, or one and a
  // late answer besides.
  bool NeedsId() const;
  // The stable word of the refusal: "several-servos" (NeedsId), "no-answer", the line's finding
  // code, else "device-error".
  std::string Code() const;
};
// The census, then the ID read.
LoneServo FindLoneServo(DeviceBus& bus, std::chrono::microseconds answer_wait = {},
                        LoneUse use = LoneUse::kIdWrite);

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
// confirms it: `to` answers, no second answer comes on it however late, and nothing else
// answers. Whatever the write's own answer said, the census tells what the servo holds.
ConfirmedIdWrite WriteIdConfirmed(DeviceBus& bus, std::int32_t from, std::int32_t to,
                                  std::chrono::microseconds answer_wait = {});

}  // namespace tunedeck
