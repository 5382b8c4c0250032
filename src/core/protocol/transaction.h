#pragma once
// One bus transaction: purge the input, queue the frame, read the reply of known length (echo
// included) within the port's receive time-out. The caller keeps transactions one at a time.
#include <cstdint>

#include "core/protocol/frames.h"

namespace tunedeck {

class TCustomCommX;

// Exactly `reply_length` bytes in the order they arrived, or empty: short by the time-out, port
// closed, read failed, or a length outside 1..kMaxReplyLength. The read goes on until the whole
// reply is in or comm.TimeOutReceive() ms, counted from the start of the read, have run out, so
// echo bytes that arrive before the read begins are not lost.
Reply Transact(TCustomCommX& comm, const Frame& frame, std::int32_t reply_length);

}  // namespace tunedeck
