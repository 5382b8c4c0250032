#include "core/device/block_io.h"

#include <algorithm>

#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// One block read, whole and clean: nothing trailing its answer, no line error.
std::optional<ParameterBlock> CleanRead(DeviceBus& bus, std::int32_t selected_index,
                                        Transfer& transfer) {
  transfer = bus.Exchange(BlockReadFrame(selected_index), kBlockReadReplyLength);
  const std::optional<ParameterBlock> block = ReplyBlock(transfer.reply);
  if (!block) {
    return std::nullopt;
  }
  // The quiet-line check of the next send, done now: a second answer or noise shows as bytes
  // right behind the answer. They are taken off the line either way.
  const bool trailing = !bus.TrailingReply().empty();
  if (trailing || transfer.line_errors != 0) {
    return std::nullopt;
  }
  return block;
}

// What the device holds, when it is one of the blocks expected: one read that gives exactly
// one of them is enough (noise does not make a given block); anything else is read soundly.
std::optional<ParameterBlock> ReadBack(DeviceBus& bus, std::int32_t selected_index,
                                       const ParameterBlock& expected,
                                       const std::optional<ParameterBlock>& or_else) {
  Transfer t;
  if (const std::optional<ParameterBlock> once = CleanRead(bus, selected_index, t);
      once && (*once == expected || once == or_else)) {
    return once;
  }
  const SoundBlockRead sound = ReadSoundBlock(bus, selected_index);
  if (!sound.Ok()) {
    return std::nullopt;
  }
  return sound.block;
}

// Neither block, but each byte one of theirs: part of the write was stored.
bool Mixed(const ParameterBlock& before, const ParameterBlock& written,
           const ParameterBlock& back) {
  if (back == before || back == written) {
    return false;
  }
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i] != before[i] && back[i] != written[i]) {
      return false;
    }
  }
  return true;
}

// An answer that comes late would run into the read-back: let it clear first.
void LetLateAnswerClear(DeviceBus& bus, std::chrono::milliseconds settle) {
  const auto until = std::chrono::steady_clock::now() + settle;
  while (std::chrono::steady_clock::now() < until && !bus.Trailing(until).empty()) {
  }
}

}  // namespace

SoundBlockRead ReadSoundBlock(DeviceBus& bus, std::int32_t selected_index, std::int32_t max_reads) {
  SoundBlockRead out;
  std::optional<ParameterBlock> before;
  while (out.reads < std::max(max_reads, 2)) {
    const std::optional<ParameterBlock> now = CleanRead(bus, selected_index, out.last);
    ++out.reads;
    if (out.reads == 1 && out.last.received.size() <= BlockReadFrame(selected_index).size()) {
      // Not one byte of an answer: nobody holds the ID; asking again only costs time-outs.
      out.result = BlockReadResult::kNoAnswer;
      return out;
    }
    if (now && before && *now == *before) {
      out.result = BlockReadResult::kSound;
      out.block = *now;
      return out;
    }
    before = now;
  }
  out.result = BlockReadResult::kUnstable;
  return out;
}

ShownBlock ReadShownBlock(DeviceBus& bus, std::int32_t id) {
  ShownBlock out;
  out.read = ReadSoundBlock(bus, IndexForId(id));
  if (out.read.Ok()) {
    out.values = ClampToEditorRanges(DecodeParameterValues(out.read.block));
    out.offset = BlockOffset(out.read.block);
  }
  return out;
}

const char* WriteEndName(WriteEnd end) {
  switch (end) {
    case WriteEnd::kVerified:
      return "verified";
    case WriteEnd::kWritten:
      return "written";
    case WriteEnd::kWrittenLost:
      return "written (its answer was lost)";
    case WriteEnd::kNotWritten:
      return "not written";
    case WriteEnd::kUnknown:
      return "unknown";
    case WriteEnd::kVerifyFailed:
      return "verify failed";
    case WriteEnd::kVerifyNoRead:
      return "not verified";
    case WriteEnd::kNotSent:
      return "not sent";
  }
  return "unknown";
}

BlockWriteEnding EndBlockWrite(DeviceBus& bus, std::int32_t selected_index, const RmwOutcome& rmw,
                               bool verify, std::chrono::milliseconds pause,
                               std::chrono::milliseconds settle) {
  BlockWriteEnding out;
  if (rmw.result != RmwResult::kOk && rmw.result != RmwResult::kWriteFailed) {
    out.end = WriteEnd::kNotSent;
    return out;
  }
  const bool lost = rmw.result == RmwResult::kWriteFailed;
  if (lost) {
    out.lost = bus.Last().result;
  }
  bus.Sleep(pause);
  if (!lost && !verify) {
    out.end = WriteEnd::kWritten;
    return out;
  }
  if (lost) {
    LetLateAnswerClear(bus, settle);
  }
  out.back = ReadBack(bus, selected_index, rmw.written,
                      lost ? std::optional<ParameterBlock>(rmw.read) : std::nullopt);
  if (out.back && Mixed(rmw.read, rmw.written, *out.back)) {
    // The hook agreed to this write already, and the snapshot it kept holds the block before
    // it: the same write again, not a new one.
    out.rewritten = true;
    const ParameterBlock mixed = *out.back;
    const bool answered = WriteBlock(bus, selected_index, rmw.written);
    bus.Sleep(pause);
    if (!answered) {
      LetLateAnswerClear(bus, settle);
    }
    out.back = ReadBack(bus, selected_index, rmw.written, mixed);
  }
  if (!out.back) {
    out.end = lost ? WriteEnd::kUnknown : WriteEnd::kVerifyNoRead;
    return out;
  }
  out.differences = CompareBlocks(rmw.written, *out.back);
  if (out.differences.empty()) {
    out.end = lost ? WriteEnd::kWrittenLost : WriteEnd::kVerified;
  } else if (lost) {
    out.end = *out.back == rmw.read ? WriteEnd::kNotWritten : WriteEnd::kUnknown;
  } else {
    out.end = WriteEnd::kVerifyFailed;
  }
  return out;
}

}  // namespace tunedeck
