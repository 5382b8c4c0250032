#include "core/protocol/transaction.h"

#include <sched.h>

#include <chrono>
#include <string>

#include "core/serial/comm_x.h"

namespace tunedeck {

Reply Transact(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length) {
  if (reply_length <= 0 || reply_length > kMaxReplyLength) {
    return {};
  }
  // Let the other threads run first, as the window always has.
  sched_yield();
  comm.PurgeReceive();
  comm.SendText(std::string(frame.begin(), frame.end()));

  Reply reply(static_cast<std::size_t>(reply_length));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(comm.TimeOutReceive());
  std::int32_t got = 0;
  while (got < reply_length) {
    const std::int32_t n = comm.ReadBufferUntil(reply.data() + got, reply_length - got, deadline);
    if (n < 0) {
      return {};
    }
    got += n;
    if (got < reply_length && std::chrono::steady_clock::now() >= deadline) {
      return {};
    }
  }
  return reply;
}

}  // namespace tunedeck
