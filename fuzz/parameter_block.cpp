// The 58-byte block codec: any block decodes; encoding any values into any block changes only
// the fields, and the fields then decode to the values as the editor holds them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/protocol/parameter_block.h"
#include "fuzz_support.h"

using namespace tunedeck;

namespace {

bool InField(std::size_t i) {
  return (i >= 2 && i <= 23) || (i >= 26 && i <= 33);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The block, then up to 15 numbers for the values (missing ones keep their defaults).
  if (size < kBlockSize) {
    return 0;
  }
  ParameterBlock block{};
  std::memcpy(block.data(), data, kBlockSize);
  data += kBlockSize;
  size -= kBlockSize;
  std::int32_t numbers[15] = {60, 127, 30, 127, 15, 127, 1, 2, 2, 250, 0, 0, 11500, 3500, 170};
  for (std::int32_t& n : numbers) {
    if (size < sizeof n) {
      break;
    }
    std::memcpy(&n, data, sizeof n);
    data += sizeof n;
    size -= sizeof n;
  }
  ParameterValues values;
  values.STR1 = numbers[0];
  values.SPD1 = numbers[1];
  values.STR2 = numbers[2];
  values.SPD2 = numbers[3];
  values.STR3 = numbers[4];
  values.SPD3 = numbers[5];
  values.PUNCH = numbers[6];
  values.DBAND = numbers[7];
  values.DUMP = numbers[8];
  values.SAF = numbers[9];
  values.REVERSE = (numbers[10] & 1) != 0;
  values.PWM = (numbers[11] & 1) != 0;
  values.UPLIM = numbers[12];
  values.LWLIM = numbers[13];
  values.offset = numbers[14];

  const ParameterValues decoded = DecodeParameterValues(block);
  FUZZ_CHECK(decoded.DUMP == 1 || decoded.DUMP == 2);
  FUZZ_CHECK(decoded.offset == BlockOffset(block));
  const ParameterValues held = ClampToEditorRanges(decoded);
  FUZZ_CHECK(ClampToEditorRanges(held) == held);

  ParameterBlock encoded = block;
  EncodeParameterValues(values, encoded);
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    FUZZ_CHECK(InField(i) || encoded[i] == block[i]);
    // Every digit written is one digit, but the flag value's first, which is kept as read.
    FUZZ_CHECK(!InField(i) || i == block::kFlags || encoded[i] <= 0x0F);
  }
  ParameterValues expected = ClampToEditorRanges(values);
  expected.offset = BlockOffset(block);
  FUZZ_CHECK(DecodeParameterValues(encoded) == expected);
  // Bits of the flag value other than reverse and PWM disable stay.
  const std::int32_t flags_before = BlockValue2(block, block::kFlags) & 0xF6;
  const std::int32_t flags_after = BlockValue2(encoded, block::kFlags) & 0xF6;
  FUZZ_CHECK(block[block::kFlags] > 0x0F || block[block::kFlags + 1] > 0x0F ||
             flags_before == flags_after);

  ParameterBlock offset_block = block;
  SetBlockOffset(offset_block, values.offset);
  FUZZ_CHECK(BlockOffset(offset_block) == std::clamp(values.offset, 0, 255));
  return 0;
}
