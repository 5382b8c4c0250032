#include "core/protocol/transaction.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/serial/comm_x.h"

namespace tunedeck {

const char* TransferResultName(TransferResult result) {
  switch (result) {
    case TransferResult::kOk:
      return "ok";
    case TransferResult::kShort:
      return "short";
    case TransferResult::kEchoMismatch:
      return "echo mismatch";
    case TransferResult::kTimeout:
      return "timeout";
    case TransferResult::kPortError:
      return "port error";
  }
  return "port error";
}

bool Transfer::EchoSeen(const Frame& frame) const {
  return received.size() >= frame.size() &&
         std::equal(frame.begin(), frame.end(), received.begin());
}

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// One character on the line: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const TCustomCommX& comm) {
  const std::int64_t rate = std::max<std::int32_t>(comm.BitRate(), 1);
  // In half bits, so that 1.5 stop bits count exactly.
  std::int64_t half_bits = 2 * (1 + comm.CharSize());
  half_bits += comm.ParityBit() == cpbNone ? 0 : 2;
  half_bits += comm.StopBit() == csb2 ? 4 : comm.StopBit() == csb1p5 ? 3 : 2;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(half_bits * 1'000'000'000LL / (2 * rate)));
}

namespace {

// Bytes of an earlier answer may still be on their way (a device that said more than asked,
// or answered after its transaction gave up). A purge cannot drop what has not arrived yet, so
// before a frame goes out, whatever arrives is read and dropped until no byte has come for two
// character times, or until `deadline`. The last look finds the input empty, so it is the purge
// as well: a line that has been quiet long enough, which is every exchange that is not right
// behind another, costs that one look. False when the port failed.
bool AwaitQuietLine(TCustomCommX& comm, Clock::time_point deadline, QuietLine how, Bytes& dropped) {
  const Clock::duration quiet = 2 * CharacterTime(comm);
  Clock::time_point last = comm.LastReceived();
  std::uint8_t sink[kMaxReplyLength];
  if (how == QuietLine::kLook) {
    const std::int32_t n = comm.ReadBufferUntil(sink, kMaxReplyLength, Clock::time_point::min());
    if (n <= 0) {
      return n == 0;
    }
    // Not quiet after all: the whole wait, counted from these bytes.
    dropped.insert(dropped.end(), sink, sink + n);
    last = Clock::now();
  }
  for (;;) {
    // Whatever is waiting already, taken without a wait.
    std::int32_t n = comm.ReadBufferUntil(sink, kMaxReplyLength, Clock::time_point::min());
    if (n < 0) {
      return false;
    }
    Clock::time_point now = Clock::now();
    if (n > 0) {
      dropped.insert(dropped.end(), sink, sink + n);
      last = now;
      continue;
    }
    if (now - last >= quiet || now >= deadline) {
      return true;
    }
    n = comm.ReadBufferUntil(sink, 1, std::min(last + quiet, deadline));
    if (n < 0) {
      return false;
    }
    if (n > 0) {
      dropped.insert(dropped.end(), sink, sink + n);
      last = Clock::now();
    }
  }
}

}  // namespace

Transfer TransactDetailed(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length) {
  return TransactDetailed(comm, frame, reply_length, std::chrono::microseconds::max());
}

Transfer TransactDetailed(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length,
                          std::chrono::microseconds answer_wait, QuietLine quiet) {
  const auto start = Clock::now();
  Transfer t;
  const auto finish = [&](TransferResult result) {
    t.result = result;
    if (result != TransferResult::kOk) {
      t.reply.clear();
    }
    t.micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return t;
  };
  if (reply_length <= 0 || reply_length > kMaxReplyLength) {
    return finish(TransferResult::kPortError);
  }
  // Let the other threads run first, as the window always has.
  sched_yield();
  const bool quiet_line = AwaitQuietLine(
      comm, start + std::chrono::milliseconds(comm.TimeOutReceive()), quiet, t.dropped);
  t.discarded = t.dropped.size();
  if (!quiet_line) {
    return finish(TransferResult::kPortError);
  }
  comm.SendText(std::string(frame.begin(), frame.end()));

  Bytes buffer(static_cast<std::size_t>(reply_length));
  const auto deadline = Clock::now() + std::chrono::milliseconds(comm.TimeOutReceive());
  std::int32_t got = 0;
  bool failed = false;
  const auto echo_size = static_cast<std::int32_t>(frame.size());
  const bool bounded = answer_wait != std::chrono::microseconds::max() && echo_size < reply_length;
  while (got < reply_length) {
    // Up to the end of the echo, then (bounded) the answer's first byte, then the rest.
    std::int32_t want = reply_length - got;
    Clock::time_point until = deadline;
    if (bounded && got < echo_size) {
      want = echo_size - got;
    } else if (bounded && got == echo_size) {
      want = 1;
      until = std::min(deadline, comm.LastReceived() + answer_wait);
    }
    const std::int32_t n = comm.ReadBufferUntil(buffer.data() + got, want, until);
    if (n < 0) {
      failed = true;
      break;
    }
    got += n;
    if (n < want && Clock::now() >= until) {
      break;
    }
  }
  t.received.assign(buffer.begin(), buffer.begin() + got);
  if (failed) {
    return finish(TransferResult::kPortError);
  }
  // The line echoes every byte: a reply that does not begin with the frame is someone else's.
  const std::size_t echo = std::min(frame.size(), t.received.size());
  if (!std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(echo),
                  t.received.begin())) {
    return finish(TransferResult::kEchoMismatch);
  }
  if (got == 0) {
    return finish(TransferResult::kTimeout);
  }
  if (got < reply_length) {
    return finish(TransferResult::kShort);
  }
  t.reply = t.received;
  return finish(TransferResult::kOk);
}

Reply Transact(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length) {
  return TransactDetailed(comm, frame, reply_length).reply;
}

}  // namespace tunedeck
