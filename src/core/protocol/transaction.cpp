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

Transfer TransactDetailed(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length) {
  using Clock = std::chrono::steady_clock;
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
  comm.PurgeReceive();
  comm.SendText(std::string(frame.begin(), frame.end()));

  Bytes buffer(static_cast<std::size_t>(reply_length));
  const auto deadline = Clock::now() + std::chrono::milliseconds(comm.TimeOutReceive());
  std::int32_t got = 0;
  bool failed = false;
  while (got < reply_length) {
    const std::int32_t n = comm.ReadBufferUntil(buffer.data() + got, reply_length - got, deadline);
    if (n < 0) {
      failed = true;
      break;
    }
    got += n;
    if (got < reply_length && Clock::now() >= deadline) {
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
