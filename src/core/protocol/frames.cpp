/*
 * Builds the byte frames sent over the servo bus, reads fields out of the replies and turns raw
 * bytes back into a frame kind. A caller picks a builder, looks up the expected reply length by
 * kind, and hands the reply to the matching reader, which checks the length before it indexes
 * anything. Classification runs the other way: the first two bytes fix the length, then the class
 * and data bytes select the kind. No mutable state is kept, so calls are independent. The hex
 * helpers at the end convert bytes and whole blocks to text, and blocks back.
 */
#include "core/protocol/frames.h"

#include <string>

#include <algorithm>

#include "core/protocol/parameter_set.h"

namespace tunedeck {

namespace {

struct Row {
  std::int32_t frame_length;
  std::int32_t reply_length;
  const char* name;
};

// Indexed by the numeric value of FrameKind, so the rows must stay in the enum's order; inserting
// a kind in one place only would shift the lengths and names of those after it.
constexpr Row kRows[] = {
    {kIdFrameLength, kIdReadReplyLength, "ID read"},
    {kIdFrameLength, kIdWriteReplyLength, "ID write"},
    {kPositionFrameLength, kPositionReplyLength, "position"},
    {kPositionFrameLength, kFreeReplyLength, "free"},
    {kReadFrameLength, kBlockReadReplyLength, "block read"},
    {kBlockWriteFrameLength, kBlockWriteReplyLength, "block write"},
    {kReadFrameLength, kStretchReadReplyLength, "stretch read"},
    {kLiveWriteFrameLength, kStretchWriteReplyLength, "stretch write"},
    {kReadFrameLength, kSpeedReadReplyLength, "speed read"},
    {kLiveWriteFrameLength, kSpeedWriteReplyLength, "speed write"},
};

// No bounds check: the kind must be one of the enumerators, as a value beyond them would index
// past the table.
const Row& RowOf(FrameKind kind) {
  return kRows[static_cast<std::size_t>(kind)];
}

// The upper bound of 127 keeps bit 7 clear, so a live value can't be taken for a header byte: 200
// goes out as 127, and 0 as 1.
std::uint8_t LiveValue(std::int32_t v) {
  return static_cast<std::uint8_t>(ranges::kStretch.Clamp(v));
}

}  // namespace

std::int32_t FrameLength(FrameKind kind) {
  return RowOf(kind).frame_length;
}
std::int32_t ReplyLength(FrameKind kind) {
  return RowOf(kind).reply_length;
}
const char* FrameKindName(FrameKind kind) {
  return RowOf(kind).name;
}

Frame IdReadFrame() {
  return {CMD_ID, 0x00, 0x00, 0x00};
}

Frame IdWriteFrame(std::int32_t selected_index) {
  return {CommandHeader(CMD_ID, selected_index), 0x01, 0x01, 0x01};
}

// A target of 7500 becomes 58 and 76, since 58 * 128 + 76 = 7500. Targets of 0 or less give two
// zero bytes, which is the same frame FreeFrame builds.
Frame PositionFrame(std::int32_t selected_index, std::int32_t target) {
  const std::int32_t t = target < 0 ? 0 : target > 0x3FFF ? 0x3FFF : target;
  return {CommandHeader(CMD_POS, selected_index), static_cast<std::uint8_t>(t / 128),
          static_cast<std::uint8_t>(t % 128)};
}

Frame FreeFrame(std::int32_t selected_index) {
  return PositionFrame(selected_index, 0);
}

Frame BlockReadFrame(std::int32_t selected_index) {
  return {CommandHeader(CMD_READ, selected_index), SUB_BLOCK};
}

Frame BlockWriteFrame(std::int32_t selected_index, const ParameterBlock& block) {
  Frame f(kBlockWriteFrameLength);
  f[0] = CommandHeader(CMD_WRITE, selected_index);
  f[1] = SUB_BLOCK;
  // The block fills bytes 2 to 59 unchanged; its values are neither checked nor masked to 7 bits
  // here.
  std::copy(block.begin(), block.end(), f.begin() + 2);
  return f;
}

Frame StretchReadFrame(std::int32_t selected_index) {
  return {CommandHeader(CMD_READ, selected_index), SUB_STRETCH};
}

Frame StretchWriteFrame(std::int32_t selected_index, std::int32_t stretch) {
  return {CommandHeader(CMD_WRITE, selected_index), SUB_STRETCH, LiveValue(stretch)};
}

Frame SpeedReadFrame(std::int32_t selected_index) {
  return {CommandHeader(CMD_READ, selected_index), SUB_SPEED};
}

Frame SpeedWriteFrame(std::int32_t selected_index, std::int32_t speed) {
  return {CommandHeader(CMD_WRITE, selected_index), SUB_SPEED, LiveValue(speed)};
}

std::optional<std::int32_t> ReplyId(const Reply& reply) {
  if (reply.size() != static_cast<std::size_t>(kIdReadReplyLength)) {
    return std::nullopt;
  }
  // Bytes 0 to 3 are the echo, so the answer is byte 4; the mask drops the class bits, so 0xE5
  // gives ID 5.
  return reply[kReplyIdByte] & kIdMask;
}

// Byte 0 is the echoed header carrying the new ID, so a match means the answer repeats that
// header. The length test comes first and keeps the indexing in bounds.
bool IdWriteConfirmed(const Reply& reply) {
  return reply.size() == static_cast<std::size_t>(kIdWriteReplyLength) &&
         reply[kReplyIdByte] == reply[0];
}

// Inverse of the split in PositionFrame: 58 and 76 give 7500. A position reply has the same length
// and passes too, so the caller must know which frame it sent.
std::optional<std::int32_t> ReplyPosition(const Reply& reply) {
  if (reply.size() != static_cast<std::size_t>(kFreeReplyLength)) {
    return std::nullopt;
  }
  return reply[kReplyPositionHiByte] * 128 + reply[kReplyPositionLoByte];
}

std::optional<ParameterBlock> ReplyBlock(const Reply& reply) {
  if (reply.size() != static_cast<std::size_t>(kBlockReadReplyLength)) {
    return std::nullopt;
  }
  ParameterBlock block;
  // The echo of a block read is only two bytes, but the block starts at byte 4; bytes 2 and 3 are
  // skipped unchecked.
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    block[i] = reply[kReplyBlockStart + i];
  }
  return block;
}

// Stretch and speed reads share one reply length and value position, so one reader serves both,
// and the reply alone is not used to tell them apart.
std::optional<std::int32_t> ReplyLiveValue(const Reply& reply) {
  if (reply.size() != static_cast<std::size_t>(kStretchReadReplyLength)) {
    return std::nullopt;
  }
  return reply[kReplyLiveValueByte];
}

std::int32_t FrameLengthFromStart(std::uint8_t header, std::optional<std::uint8_t> second) {
  if ((header & 0x80) == 0) {
    return -1;
  }
  // With bit 7 known to be set, the mask leaves just four possible classes, so the default can
  // only be a write. Header 0xC5 alone gives 0; followed by 0x00 it gives 60, by 0x01 it gives 3.
  switch (header & kClassMask) {
    case CMD_POS:
      return kPositionFrameLength;
    case CMD_ID:
      return kIdFrameLength;
    case CMD_READ:
      return kReadFrameLength;
    default:  // CMD_WRITE
      if (!second) {
        return 0;
      }
      if (*second == SUB_BLOCK) {
        return kBlockWriteFrameLength;
      }
      if (*second == SUB_STRETCH || *second == SUB_SPEED) {
        return kLiveWriteFrameLength;
      }
      return kReadFrameLength;
  }
}

std::optional<FrameKind> ClassifyFrame(const Bytes& frame) {
  if (frame.size() < 2) {
    return std::nullopt;
  }
  const std::int32_t length = FrameLengthFromStart(frame[0], frame[1]);
  // An exact match is required, so trailing bytes also reject the frame. It also makes the reads
  // of frame[2] and frame[3] below valid for the longer classes.
  if (length <= 0 || frame.size() != static_cast<std::size_t>(length)) {
    return std::nullopt;
  }
  const std::uint8_t sub = frame[1];
  switch (frame[0] & kClassMask) {
    case CMD_POS:
      // Free is just a position frame with target 0, so the data bytes decide; both must be zero.
      return frame[1] == 0 && frame[2] == 0 ? FrameKind::kFree : FrameKind::kPosition;
    case CMD_ID:
      if (frame[1] == 0 && frame[2] == 0 && frame[3] == 0) {
        return FrameKind::kIdRead;
      }
      if (frame[1] == 1 && frame[2] == 1 && frame[3] == 1) {
        return FrameKind::kIdWrite;
      }
      return std::nullopt;
    case CMD_READ:
      if (sub == SUB_BLOCK) {
        return FrameKind::kBlockRead;
      }
      if (sub == SUB_STRETCH) {
        return FrameKind::kStretchRead;
      }
      if (sub == SUB_SPEED) {
        return FrameKind::kSpeedRead;
      }
      return std::nullopt;
    default:  // CMD_WRITE
      if (sub == SUB_BLOCK) {
        return FrameKind::kBlockWrite;
      }
      if (sub == SUB_STRETCH) {
        return FrameKind::kStretchWrite;
      }
      if (sub == SUB_SPEED) {
        return FrameKind::kSpeedWrite;
      }
      return std::nullopt;
  }
}

std::string HexBytes(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string BlockToHex(const ParameterBlock& block) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * block.size());
  for (const std::uint8_t b : block) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Reads what BlockToHex writes: "A5" becomes 10 * 16 + 5 = 165. One bad digit rejects the whole
// string, so a partly filled block is never returned.
std::optional<ParameterBlock> BlockFromHex(std::string_view hex) {
  if (hex.size() != 2 * kBlockSize) {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    return -1;
  };
  ParameterBlock block{};
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const int hi = digit(hex[2 * i]);
    const int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    block[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return block;
}

}  // namespace tunedeck
