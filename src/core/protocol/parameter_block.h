#pragma once
// The 58-byte parameter block and the editor's values: where each field sits, and the two
// conversions. Every byte outside the interpreted fields goes back to the device as it came.
#include <cstddef>
#include <cstdint>

#include "core/protocol/frames.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// Offsets of the first digit of each field in the block.
namespace block {
inline constexpr std::size_t kStr1 = 2;
inline constexpr std::size_t kSpd1 = 4;
inline constexpr std::size_t kPunch = 6;
inline constexpr std::size_t kDband = 8;
inline constexpr std::size_t kDump = 10;
inline constexpr std::size_t kSaf = 12;
inline constexpr std::size_t kFlags = 14;
inline constexpr std::size_t kUplim = 16;  // 4 digits
inline constexpr std::size_t kLwlim = 20;  // 4 digits
inline constexpr std::size_t kStr2 = 26;
inline constexpr std::size_t kSpd2 = 28;
inline constexpr std::size_t kStr3 = 30;
inline constexpr std::size_t kSpd3 = 32;
inline constexpr std::size_t kOffset = 54;
inline constexpr std::uint8_t kFlagReverse = 0x01;
inline constexpr std::uint8_t kFlagPwmDisable = 0x08;
}  // namespace block

// Digits are combined whole, without a mask to 4 bits.
std::int32_t BlockValue2(const ParameterBlock& b, std::size_t at);
std::int32_t BlockValue4(const ParameterBlock& b, std::size_t at);

// The raw values the block holds: stretch halved (remainder dropped), damping 1 or else 2,
// reverse and PWM disable from bits 0 and 3 of the flag value, the offset as stored. Nothing is
// clamped; ClampToEditorRanges does what the editor's scroll bars do.
ParameterValues DecodeParameterValues(const ParameterBlock& block);

// Every value into its editor range, damping to 1 or 2; the offset is left as it is.
ParameterValues ClampToEditorRanges(const ParameterValues& values);

// Writes the fields of bytes 2..23 and 26..33 into a block just read from the device. Of the
// flag value only bits 0 and 3 change; bytes 0, 1, 24, 25 and 34..57 (the offset included)
// stay as they are. Values are first held to their editor ranges, which the editor's own values
// already are, so no field can spill into a neighbour.
void EncodeParameterValues(const ParameterValues& values, ParameterBlock& block);

// The offset bytes 54 and 55, for the offset operations (value held to 0..255).
std::int32_t BlockOffset(const ParameterBlock& block);
void SetBlockOffset(ParameterBlock& block, std::int32_t offset);

}  // namespace tunedeck
