/*
 * Translates between the 58-byte parameter block and the editor's values. Numbers are stored as
 * base-16 digits, one digit per byte, high digit first. Decoding reports what the block holds
 * without clamping, while encoding clamps first and then overwrites only the interpreted fields,
 * so it needs a block already filled from the device. The offset has its own getter and setter
 * because encoding leaves it alone.
 */
#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

// Expects 0..255, which keeps both digits within 0..15: 250 is stored as 15 and 10.
void Put2(ParameterBlock& b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<std::uint8_t>(v / 16);
  b[at + 1] = static_cast<std::uint8_t>(v % 16);
}

// 11500 is stored as 2, 12, 14, 12.
void Put4(ParameterBlock& b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<std::uint8_t>(v / 4096);
  b[at + 1] = static_cast<std::uint8_t>((v % 4096) / 256);
  b[at + 2] = static_cast<std::uint8_t>((v % 256) / 16);
  b[at + 3] = static_cast<std::uint8_t>(v % 16);
}

std::int32_t Damping(std::int32_t stored) {
  return stored == 1 ? 1 : 2;
}

}  // namespace

// A byte above 15 carries into the sum instead of being cut: 1 and 20 give 36.
std::int32_t BlockValue2(const ParameterBlock& b, std::size_t at) {
  return b[at] * 16 + b[at + 1];
}

std::int32_t BlockValue4(const ParameterBlock& b, std::size_t at) {
  return b[at] * 4096 + b[at + 1] * 256 + b[at + 2] * 16 + b[at + 3];
}

ParameterValues DecodeParameterValues(const ParameterBlock& b) {
  ParameterValues v;
  // Stretch is stored doubled: 120 decodes to 60. An odd 121 also gives 60 and would be encoded
  // back as 120.
  v.STR1 = BlockValue2(b, block::kStr1) / 2;
  v.SPD1 = BlockValue2(b, block::kSpd1);
  v.STR2 = BlockValue2(b, block::kStr2) / 2;
  v.SPD2 = BlockValue2(b, block::kSpd2);
  v.STR3 = BlockValue2(b, block::kStr3) / 2;
  v.SPD3 = BlockValue2(b, block::kSpd3);
  v.PUNCH = BlockValue2(b, block::kPunch);
  v.DBAND = BlockValue2(b, block::kDband);
  v.DUMP = Damping(BlockValue2(b, block::kDump));
  v.SAF = BlockValue2(b, block::kSaf);
  const std::int32_t flags = BlockValue2(b, block::kFlags);
  v.REVERSE = (flags & block::kFlagReverse) != 0;
  v.PWM = (flags & block::kFlagPwmDisable) != 0;
  v.UPLIM = BlockValue4(b, block::kUplim);
  v.LWLIM = BlockValue4(b, block::kLwlim);
  v.offset = BlockOffset(b);
  return v;
}

ParameterValues ClampToEditorRanges(const ParameterValues& in) {
  ParameterValues v = in;
  // The pointers refer to the copy, so the input stays untouched. REVERSE, PWM and the offset pass
  // through as copied.
  for (std::int32_t* s : {&v.STR1, &v.SPD1, &v.STR2, &v.SPD2, &v.STR3, &v.SPD3}) {
    *s = ranges::kStretch.Clamp(*s);
  }
  v.PUNCH = ranges::kPunch.Clamp(v.PUNCH);
  v.DBAND = ranges::kDeadBand.Clamp(v.DBAND);
  v.DUMP = Damping(v.DUMP);
  v.SAF = ranges::kProtection.Clamp(v.SAF);
  v.UPLIM = ranges::kUpperLimit.Clamp(v.UPLIM);
  v.LWLIM = ranges::kLowerLimit.Clamp(v.LWLIM);
  return v;
}

void EncodeParameterValues(const ParameterValues& values, ParameterBlock& b) {
  const ParameterValues v = ClampToEditorRanges(values);
  // The clamp to 127 makes the doubled value at most 254, which still fits two digits.
  Put2(b, block::kStr1, 2 * v.STR1);
  Put2(b, block::kSpd1, v.SPD1);
  Put2(b, block::kStr2, 2 * v.STR2);
  Put2(b, block::kSpd2, v.SPD2);
  Put2(b, block::kStr3, 2 * v.STR3);
  Put2(b, block::kSpd3, v.SPD3);
  Put2(b, block::kPunch, v.PUNCH);
  Put2(b, block::kDband, v.DBAND);
  Put2(b, block::kDump, v.DUMP);
  Put2(b, block::kSaf, v.SAF);
  // The flag value is taken whole from the block as read. Clearing a bit ANDs with an 8-bit
  // mask, so bits past 7 (only possible with bytes above 15) drop then; a first digit past 255
  // keeps its low 8 bits, as a byte string would.
  std::int32_t flags = BlockValue2(b, block::kFlags);
  // The two bits are handled in turn and the rest kept: 10 with REVERSE on becomes 11, then with
  // PWM off 3, stored as 0 and 3.
  flags = v.REVERSE ? (flags | 0x01) : (flags & 0xFE);
  flags = v.PWM ? (flags | 0x08) : (flags & 0xF7);
  b[block::kFlags] = static_cast<std::uint8_t>((flags / 16) & 0xFF);
  b[block::kFlags + 1] = static_cast<std::uint8_t>(flags % 16);
  Put4(b, block::kUplim, v.UPLIM);
  Put4(b, block::kLwlim, v.LWLIM);
}

std::int32_t BlockOffset(const ParameterBlock& b) {
  return BlockValue2(b, block::kOffset);
}

// Holds the value to what two digits can carry, not to the narrower ranges::kOffset; a caller
// wanting that range must clamp beforehand. 170 is stored as 10 and 10.
void SetBlockOffset(ParameterBlock& b, std::int32_t offset) {
  Put2(b, block::kOffset, offset < 0 ? 0 : offset > 255 ? 255 : offset);
}

}  // namespace tunedeck
