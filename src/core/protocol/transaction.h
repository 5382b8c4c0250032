#pragma once
// One bus transaction: let the line fall quiet (bytes still arriving from an earlier answer are
// read and dropped until none has come for two character times, at most the receive time-out;
// one look at the input when the line has been quiet that long already; the wait leaves the
// input empty, so no purge follows), send the frame, read the reply of known length (echo
// included) within the port's receive time-out. The caller keeps transactions one at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/protocol/frames.h"

namespace tunedeck {

class TCustomCommX;

// How a transaction ended. The names are the words of the traffic trace.
enum class TransferResult : std::uint8_t {
  kOk,            // the whole reply came, and it began with the echo of the frame
  kShort,         // some bytes came, fewer than the reply length
  kEchoMismatch,  // the reply's first bytes are not the frame just sent
  kTimeout,       // not one byte came back, not even the echo
  kPortError,     // port closed, read failed, or a reply length outside 1..kMaxReplyLength
};

// "ok", "short", "echo mismatch", "timeout", "port error".
const char* TransferResultName(TransferResult result);

struct Transfer {
  TransferResult result = TransferResult::kPortError;
  Reply reply;                // exactly the reply length when result is kOk, else empty
  Bytes received;             // every byte read for this reply, in order (for trace, diagnosis)
  std::size_t discarded = 0;  // stray bytes read and dropped before the frame went out
  Bytes dropped;              // those bytes, in order
  std::int64_t micros = 0;    // from the start of the transaction to its end
  // Reports of line errors (parity, framing, overrun) while it ran: its bytes may be wrong even
  // when their count is right.
  std::uint32_t line_errors = 0;

  bool Ok() const { return result == TransferResult::kOk; }
  // The whole reply, and the line reported no error while it came.
  bool Clean() const { return Ok() && line_errors == 0; }
  // The whole echo came back unchanged (what the line itself did), whatever the device answered.
  bool EchoSeen(const Frame& frame) const;
};

// One character on the port's line: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const TCustomCommX& comm);

// How the line is made quiet before the frame goes out.
enum class QuietLine : std::uint8_t {
  // Read and drop until no byte has come for two character times (at most the time-out).
  kWait,
  // One look at the input, without a wait, when the caller knows the last exchange ended clean
  // (the whole answer, nothing more, nothing dropped): a byte found there still gets the whole
  // wait. A byte of an earlier answer that comes later meets the echo check, so it can spoil a
  // reply but never pass for one.
  kLook,
};

// The transaction with its whole story: what came back and how it ended.
Transfer TransactDetailed(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length);
// The same, except that once the whole echo is in, the answer's first byte must come within
// `answer_wait` of the echo's last: an absent device then costs that wait, not the time-out.
Transfer TransactDetailed(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length,
                          std::chrono::microseconds answer_wait,
                          QuietLine quiet = QuietLine::kWait);

// Exactly `reply_length` bytes in the order they arrived, or empty: short by the time-out, port
// closed, read failed, a reply that does not begin with the frame's echo, or a length outside
// 1..kMaxReplyLength. The read goes on until the whole reply is in or comm.TimeOutReceive() ms,
// counted from the start of the read, have run out, so echo bytes that arrive before the read
// begins are not lost.
Reply Transact(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length);

}  // namespace tunedeck
