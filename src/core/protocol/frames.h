#pragma once
// Command frames of the servo bus: classes, sub-commands, the header rule, a builder for every
// frame the program sends, the reply lengths (echo included) and readers for the reply fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunedeck {

using Bytes = std::vector<std::uint8_t>;
using Frame = Bytes;
using Reply = Bytes;

// Header byte: class in bits 7..5, ID in bits 4..0.
inline constexpr std::uint8_t CMD_POS = 0x80;
inline constexpr std::uint8_t CMD_READ = 0xA0;
inline constexpr std::uint8_t CMD_WRITE = 0xC0;
inline constexpr std::uint8_t CMD_ID = 0xE0;
inline constexpr std::uint8_t kClassMask = 0xE0;
inline constexpr std::uint8_t kIdMask = 0x1F;

// Second byte of every read and write frame.
inline constexpr std::uint8_t SUB_BLOCK = 0x00;
inline constexpr std::uint8_t SUB_STRETCH = 0x01;
inline constexpr std::uint8_t SUB_SPEED = 0x02;

inline constexpr std::int32_t kMaxId = 31;
// The ID list: entry 0 means no ID chosen, entry i stands for ID i-1.
inline constexpr std::int32_t kNoIdIndex = 0;
constexpr std::int32_t IndexForId(std::int32_t id) {
  return id + 1;
}

inline constexpr std::size_t kBlockSize = 58;
using ParameterBlock = std::array<std::uint8_t, kBlockSize>;

// Frame lengths.
inline constexpr std::int32_t kIdFrameLength = 4;
inline constexpr std::int32_t kPositionFrameLength = 3;
inline constexpr std::int32_t kReadFrameLength = 2;
inline constexpr std::int32_t kBlockWriteFrameLength = 2 + static_cast<std::int32_t>(kBlockSize);
inline constexpr std::int32_t kLiveWriteFrameLength = 3;

// Reply lengths: the echo of the frame plus the device's answer.
inline constexpr std::int32_t kIdReadReplyLength = 5;
inline constexpr std::int32_t kIdWriteReplyLength = 5;
inline constexpr std::int32_t kPositionReplyLength = 6;
inline constexpr std::int32_t kFreeReplyLength = 6;
inline constexpr std::int32_t kBlockReadReplyLength = 62;
inline constexpr std::int32_t kBlockWriteReplyLength = 62;
inline constexpr std::int32_t kStretchReadReplyLength = 5;
inline constexpr std::int32_t kStretchWriteReplyLength = 5;
inline constexpr std::int32_t kSpeedReadReplyLength = 5;
inline constexpr std::int32_t kSpeedWriteReplyLength = 5;
// The receive buffer; no reply can be longer.
inline constexpr std::int32_t kMaxReplyLength = 256;

// Where the fields sit in a reply (echo included).
inline constexpr std::size_t kReplyIdByte = 4;
inline constexpr std::size_t kReplyPositionHiByte = 4;
inline constexpr std::size_t kReplyPositionLoByte = 5;
inline constexpr std::size_t kReplyBlockStart = 4;
inline constexpr std::size_t kReplyLiveValueByte = 4;

// The rows of the frame catalogue.
enum class FrameKind : std::uint8_t {
  kIdRead,
  kIdWrite,
  kPosition,
  kFree,
  kBlockRead,
  kBlockWrite,
  kStretchRead,
  kStretchWrite,
  kSpeedRead,
  kSpeedWrite,
};

std::int32_t FrameLength(FrameKind kind);
std::int32_t ReplyLength(FrameKind kind);
const char* FrameKindName(FrameKind kind);

// Low 8 bits of cls | (selected_index - 1) on a signed 32-bit value: class | ID for entries 1 to
// 32, and 0xFF whatever the class for entry 0. The index is not checked.
constexpr std::uint8_t CommandHeader(std::uint8_t cls, std::int32_t selected_index) {
  return static_cast<std::uint8_t>((static_cast<std::int32_t>(cls) | (selected_index - 1)) & 0xFF);
}

// Builders. `selected_index` is the ID list's index (IndexForId(id) for a known ID).
Frame IdReadFrame();                              // E0 00 00 00, fixed
Frame IdWriteFrame(std::int32_t selected_index);  // header carries the new ID; 01 01 01
// Target split into two 7-bit halves; held to 0..16383 so no data byte looks like a header.
Frame PositionFrame(std::int32_t selected_index, std::int32_t target);
Frame FreeFrame(std::int32_t selected_index);  // the position frame with target 0
Frame BlockReadFrame(std::int32_t selected_index);
Frame BlockWriteFrame(std::int32_t selected_index, const ParameterBlock& block);
// Live values are held to 1..127.
Frame StretchReadFrame(std::int32_t selected_index);
Frame StretchWriteFrame(std::int32_t selected_index, std::int32_t stretch);
Frame SpeedReadFrame(std::int32_t selected_index);
Frame SpeedWriteFrame(std::int32_t selected_index, std::int32_t speed);

// Upper-case hex separated by spaces: "A5 01".
std::string HexBytes(const Bytes& bytes);
// The 58 bytes as 116 upper-case hex digits, and back (either case; nullopt unless exactly
// that many hex digits).
std::string BlockToHex(const ParameterBlock& block);
std::optional<ParameterBlock> BlockFromHex(std::string_view hex);

// Readers: empty when the reply does not have the row's full length. Bytes are taken whole;
// only the ID is masked.
std::optional<std::int32_t> ReplyId(const Reply& reply);         // ID read
bool IdWriteConfirmed(const Reply& reply);                       // ID write: byte 4 == byte 0
std::optional<std::int32_t> ReplyPosition(const Reply& reply);   // free
std::optional<ParameterBlock> ReplyBlock(const Reply& reply);    // block read
std::optional<std::int32_t> ReplyLiveValue(const Reply& reply);  // stretch read, speed read

// What a frame is, from its bytes. Header class and sub-command fix the length; a frame whose
// bytes do not fit a catalogue row (wrong length, unknown sub-command, ID frame data other than
// 00 00 00 or 01 01 01) is none.
std::optional<FrameKind> ClassifyFrame(const Bytes& frame);

// Length of a frame from its first bytes: 0 when the second byte is still needed, -1 for a
// first byte that is no header (bit 7 clear). A write with an unknown sub-command counts as two
// bytes, the shortest frame.
std::int32_t FrameLengthFromStart(std::uint8_t header, std::optional<std::uint8_t> second);

}  // namespace tunedeck
