/*
 * Checks how the servo's parameter block turns into editor values and back. Most fields are stored
 * as hex digits, one per byte with the high digit first, and the tests follow the editor's path:
 * decode raw, clamp to the editor's ranges, encode over the same block. Encoding has to start from
 * the block that was read, because bytes it does not interpret must survive. Table cases fix
 * single fields, flags and the offset, and seeded random blocks then check the same rules in bulk.
 */
#include "core/protocol/parameter_block.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tunedeck {
namespace {

// A uniform filler makes a stray write visible wherever the written byte differs from it.
ParameterBlock Filled(std::uint8_t value) {
  ParameterBlock b;
  b.fill(value);
  return b;
}

// Factory values on a block whose other bytes are not zero.
ParameterBlock FactoryBlock() {
  ParameterBlock b = Filled(0x05);
  EncodeParameterValues(ParameterValues{}, b);
  return b;
}

// One field's bytes, what decoding them gives raw and as the editor holds it, and the bytes an
// encode of the held value writes back.
struct FieldCase {
  const char* name;
  std::size_t at;
  Bytes stored;
  // A pointer to member lets one test body check whichever field the case names.
  std::int32_t ParameterValues::*field;
  // What decoding alone gives; it may lie outside the editor's range.
  std::int32_t raw;
  std::int32_t held;
  // Differs from `stored` where clamping, halving or digit splitting normalises the field.
  Bytes written;
};

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, DecodesRawClampsAndEncodesBack) {
  const FieldCase& c = GetParam();
  ParameterBlock b = FactoryBlock();
  // Only the case's own bytes are replaced, so the other fields keep factory values.
  std::copy(c.stored.begin(), c.stored.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
  const ParameterValues raw = DecodeParameterValues(b);
  EXPECT_EQ(raw.*c.field, c.raw);
  const ParameterValues held = ClampToEditorRanges(raw);
  EXPECT_EQ(held.*c.field, c.held);
  // Encodes onto the block that was decoded, as the editor does, so bytes without a rule keep
  // their content.
  EncodeParameterValues(held, b);
  EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(c.at),
                  b.begin() + static_cast<std::ptrdiff_t>(c.at + c.written.size())),
            c.written);
}

// Stretch is stored doubled: 0x0F 0x0F is 255, halves to 127 and goes back as 254, 0x0F 0x0E.
// Digits are summed without masking, so 0x01 0x12 is 16 + 18 = 34 and returns as 0x02 0x02.
// Damping decodes to 1 only for a stored 1 and to 2 for the other values here. Limits take four
// digits: 8000 is 0x1F40, stored as 01 0F 04 00. The offset is decoded but neither clamped nor
// encoded, so its bytes stay as stored.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    ::testing::Values(
        FieldCase{"OddStretchLosesItsLowBit",
                  block::kStr1,
                  {0x0F, 0x0F},
                  &ParameterValues::STR1,
                  127,
                  127,
                  {0x0F, 0x0E}},
        FieldCase{"StretchZeroHeldAtOne",
                  block::kStr2,
                  {0x00, 0x00},
                  &ParameterValues::STR2,
                  0,
                  1,
                  {0x00, 0x02}},
        FieldCase{"StretchOneHeldAtOne",
                  block::kStr3,
                  {0x00, 0x01},
                  &ParameterValues::STR3,
                  0,
                  1,
                  {0x00, 0x02}},
        FieldCase{"StretchAboveRange",
                  block::kStr1,
                  {0x30, 0x00},
                  &ParameterValues::STR1,
                  384,
                  127,
                  {0x0F, 0x0E}},
        FieldCase{"ByteAbove15NotMasked",
                  block::kSpd1,
                  {0x01, 0x12},
                  &ParameterValues::SPD1,
                  34,
                  34,
                  {0x02, 0x02}},
        FieldCase{
            "Speed3", block::kSpd3, {0x05, 0x0A}, &ParameterValues::SPD3, 90, 90, {0x05, 0x0A}},
        FieldCase{
            "DampingZero", block::kDump, {0x00, 0x00}, &ParameterValues::DUMP, 2, 2, {0x00, 0x02}},
        FieldCase{
            "DampingOne", block::kDump, {0x00, 0x01}, &ParameterValues::DUMP, 1, 1, {0x00, 0x01}},
        FieldCase{
            "DampingThree", block::kDump, {0x00, 0x03}, &ParameterValues::DUMP, 2, 2, {0x00, 0x02}},
        FieldCase{
            "Damping255", block::kDump, {0x0F, 0x0F}, &ParameterValues::DUMP, 2, 2, {0x00, 0x02}},
        FieldCase{
            "Damping17", block::kDump, {0x01, 0x01}, &ParameterValues::DUMP, 2, 2, {0x00, 0x02}},
        FieldCase{"ProtectionBelow10",
                  block::kSaf,
                  {0x00, 0x05},
                  &ParameterValues::SAF,
                  5,
                  10,
                  {0x00, 0x0A}},
        FieldCase{"PunchAboveRange",
                  block::kPunch,
                  {0x00, 0x0C},
                  &ParameterValues::PUNCH,
                  12,
                  10,
                  {0x00, 0x0A}},
        FieldCase{"DeadBandZero",
                  block::kDband,
                  {0x00, 0x00},
                  &ParameterValues::DBAND,
                  0,
                  1,
                  {0x00, 0x01}},
        FieldCase{"UpperLimitZero",
                  block::kUplim,
                  {0x00, 0x00, 0x00, 0x00},
                  &ParameterValues::UPLIM,
                  0,
                  8000,
                  {0x01, 0x0F, 0x04, 0x00}},
        FieldCase{"LowerLimitWholeBytes",
                  block::kLwlim,
                  {0x01, 0x01, 0x01, 0x01},
                  &ParameterValues::LWLIM,
                  4096 + 256 + 16 + 1,
                  4369,
                  {0x01, 0x01, 0x01, 0x01}},
        FieldCase{"LowerLimitAboveRange",
                  block::kLwlim,
                  {0x0F, 0x0F, 0x0F, 0x0F},
                  &ParameterValues::LWLIM,
                  65535,
                  6000,
                  {0x01, 0x07, 0x07, 0x00}},
        FieldCase{"OffsetShownUnclampedAndNotEncoded",
                  block::kOffset,
                  {0x0F, 0x0A},
                  &ParameterValues::offset,
                  250,
                  250,
                  {0x0F, 0x0A}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
  std::uint8_t hi, lo;
  bool reverse, pwm;
  std::uint8_t out_hi, out_lo;
};

// Reverse is bit 0 and PWM bit 3 of the value the two digits form. The other bits come from the
// block itself: 0xA6 with PWM on and reverse off becomes 0xAE.
TEST(Flags, OnlyBitsZeroAndThreeChange) {
  const FlagCase cases[] = {
      {0x0F, 0x06, true, false, 0x0F, 0x07},   // 0xF6 with reverse on: 0xF7
      {0x0F, 0x0F, false, false, 0x0F, 0x06},  // 0xFF: 0xF6
      {0x00, 0x00, true, true, 0x00, 0x09},   {0x0A, 0x06, false, true, 0x0A, 0x0E},
      {0x01, 0x12, false, false, 0x02, 0x02},  // 0x22, split again into digits
  };
  for (const auto& c : cases) {
    ParameterBlock b = Filled(0x05);
    b[block::kFlags] = c.hi;
    b[block::kFlags + 1] = c.lo;
    ParameterValues v;
    v.REVERSE = c.reverse;
    v.PWM = c.pwm;
    EncodeParameterValues(v, b);
    EXPECT_EQ(b[block::kFlags], c.out_hi) << int{c.hi} << " " << int{c.lo};
    EXPECT_EQ(b[block::kFlags + 1], c.out_lo) << int{c.hi} << " " << int{c.lo};
  }
  ParameterBlock b = Filled(0);
  b[block::kFlags + 1] = 0x09;
  EXPECT_TRUE(DecodeParameterValues(b).REVERSE);
  EXPECT_TRUE(DecodeParameterValues(b).PWM);
  // 0x06 sets only bits 1 and 2, which must not be read as either flag.
  b[block::kFlags + 1] = 0x06;
  EXPECT_FALSE(DecodeParameterValues(b).REVERSE);
  EXPECT_FALSE(DecodeParameterValues(b).PWM);
}

// Checks the layout of the first 34 bytes in one go. Stretch 60 is stored as 120, which is 0x78,
// while speed 127 is stored undoubled as 0x7F.
TEST(Encode, FactoryValuesWorkedExample) {
  ParameterBlock b = Filled(0x0B);
  EncodeParameterValues(ParameterValues{}, b);
  const Bytes expected = {
      0x0B, 0x0B,              // 0-1 as read
      0x07, 0x08, 0x07, 0x0F,  // STR1 60, SPD1 127
      0x00, 0x01, 0x00, 0x02,  // PUNCH 1, DBAND 2
      0x00, 0x02, 0x0F, 0x0A,  // damping 2, SAF 250
      0x0B, 0x02,              // flags 0xBB with bits 0 and 3 cleared
      0x02, 0x0C, 0x0E, 0x0C,  // UPLIM 11500
      0x00, 0x0D, 0x0A, 0x0C,  // LWLIM 3500
      0x0B, 0x0B,              // 24-25 as read
      0x03, 0x0C, 0x07, 0x0F,  // STR2 30, SPD2 127
      0x01, 0x0E, 0x07, 0x0F,  // STR3 15, SPD3 127
  };
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 34), expected);
  // This stretch includes the offset at bytes 54 and 55, which encoding leaves alone.
  for (std::size_t i = 34; i < kBlockSize; ++i) {
    EXPECT_EQ(b[i], 0x0B) << i;
  }
}

// The encoder clamps by itself, so callers need not clamp first. 1 << 20 would take six hex digits
// where the field has four; it is held at 11500 instead.
TEST(Encode, OutOfRangeValuesCannotSpillIntoNeighbours) {
  ParameterValues v;
  v.STR1 = 5000;
  v.SPD1 = -7;
  v.UPLIM = 1 << 20;
  v.DUMP = 9;
  ParameterBlock b = Filled(0x0C);
  EncodeParameterValues(v, b);
  const ParameterValues back = DecodeParameterValues(b);
  EXPECT_EQ(back.STR1, 127);
  EXPECT_EQ(back.SPD1, 1);
  EXPECT_EQ(back.UPLIM, 11500);
  EXPECT_EQ(back.DUMP, 2);
  // Bytes 0 and 24 lie outside the encoded fields, so they must still hold the filler.
  EXPECT_EQ(b[0], 0x0C);
  EXPECT_EQ(b[24], 0x0C);
}

// SetBlockOffset holds its value to 0..255 and splits it into two digits: 171 is 0xAB, so 0x0A
// 0x0B; -5 becomes 0 and 300 becomes 255.
TEST(Offset, OnlyBytes54And55) {
  struct Case {
    std::int32_t value;
    std::uint8_t hi, lo;
  };
  for (const Case c : {Case{171, 0x0A, 0x0B}, Case{100, 0x06, 0x04}, Case{210, 0x0D, 0x02},
                       Case{250, 0x0F, 0x0A}, Case{-5, 0x00, 0x00}, Case{300, 0x0F, 0x0F}}) {
    ParameterBlock b = Filled(0x03);
    SetBlockOffset(b, c.value);
    ParameterBlock expected = Filled(0x03);
    expected[54] = c.hi;
    expected[55] = c.lo;
    EXPECT_EQ(b, expected) << c.value;
  }
  ParameterBlock b = Filled(0);
  SetBlockOffset(b, 171);
  EXPECT_EQ(BlockOffset(b), 171);
  EXPECT_EQ(DecodeParameterValues(b).offset, 171);
}

// The bytes an encode may rewrite: STR1 through LWLIM, then STR2 through SPD3, with bytes 24 and
// 25 between them left out. The offset bytes count as untouched although they are decoded.
bool Interpreted(std::size_t i) {
  return (i >= 2 && i <= 23) || (i >= 26 && i <= 33);
}

// Decode then encode, as READ then PROGRAM with no change between: only the interpreted fields
// may change, and reading them again gives exactly what the editor held.
TEST(RoundTrip, RandomBlocksChangeOnlyWhereTheRulesSay) {
  // The fixed seed gives the same blocks on each run, so the run number in a failure is enough to
  // reproduce it.
  std::mt19937 rng(20240518);
  for (int run = 0; run < 4000; ++run) {
    // Even runs use proper digits, 0 to 15; odd runs use whole bytes, which also exercises sums
    // beyond a digit pair's normal range.
    const bool digits_only = run % 2 == 0;
    ParameterBlock original;
    for (auto& byte : original) {
      byte = static_cast<std::uint8_t>(rng() % (digits_only ? 16 : 256));
    }
    const ParameterValues held = ClampToEditorRanges(DecodeParameterValues(original));
    ParameterBlock written = original;
    EncodeParameterValues(held, written);
    SCOPED_TRACE(run);

    for (std::size_t i = 0; i < kBlockSize; ++i) {
      if (!Interpreted(i)) {
        ASSERT_EQ(written[i], original[i]) << "byte " << i;
      } else if (i != block::kFlags && i != block::kFlags + 1) {
        // Encoded bytes are single digits again, even where the original byte was above 15. The
        // flag pair is compared by value below.
        ASSERT_LE(written[i], 15) << "byte " << i;
      }
    }
    // Holds for the offset as well, since it is neither clamped nor written.
    ASSERT_EQ(DecodeParameterValues(written), held);

    const std::int32_t f0 = BlockValue2(original, block::kFlags);
    const std::int32_t f1 = BlockValue2(written, block::kFlags);
    // 0xF6 is a byte without bits 0 and 3, the two that the editor owns.
    ASSERT_EQ(f1 & 0xF6, f0 & 0xF6) << "uninterpreted flag bits";
    if (digits_only) {
      // With proper digits the flags are written back just as they were decoded, so the whole pair
      // is unchanged.
      ASSERT_EQ(f1, f0);
    }

    // Writing the same values again changes nothing.
    ParameterBlock again = written;
    EncodeParameterValues(held, again);
    ASSERT_EQ(again, written);
  }
}

// The converse of the random test: values already in range must pass through decode and clamp
// without loss, so a second encode reproduces the block byte for byte.
TEST(RoundTrip, ABlockInEditorFormSurvivesUnchanged) {
  std::mt19937 rng(7);
  auto in = [&](ValueRange r) {
    // Both ends are included: for a range of 1..127 the remainder runs 0..126 and the result
    // 1..127.
    return r.min + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(r.max - r.min + 1));
  };
  for (int run = 0; run < 1000; ++run) {
    ParameterBlock b;
    for (auto& byte : b) {
      byte = static_cast<std::uint8_t>(rng() % 16);
    }
    ParameterValues v;
    v.STR1 = in(ranges::kStretch);
    // Speeds are drawn from the stretch range too, but are stored without doubling.
    v.SPD1 = in(ranges::kStretch);
    v.STR2 = in(ranges::kStretch);
    v.SPD2 = in(ranges::kStretch);
    v.STR3 = in(ranges::kStretch);
    v.SPD3 = in(ranges::kStretch);
    v.PUNCH = in(ranges::kPunch);
    v.DBAND = in(ranges::kDeadBand);
    // 1 and 2 are the only damping values that decoding yields, so others could not compare equal.
    v.DUMP = 1 + static_cast<std::int32_t>(rng() % 2);
    v.SAF = in(ranges::kProtection);
    v.REVERSE = rng() % 2 == 1;
    v.PWM = rng() % 2 == 1;
    v.UPLIM = in(ranges::kUpperLimit);
    v.LWLIM = in(ranges::kLowerLimit);
    EncodeParameterValues(v, b);
    // Encoding does not write the offset, so the expected value has to come from the random bytes
    // already in the block.
    v.offset = BlockOffset(b);
    ASSERT_EQ(DecodeParameterValues(b), v);
    ParameterBlock again = b;
    EncodeParameterValues(ClampToEditorRanges(DecodeParameterValues(b)), again);
    ASSERT_EQ(again, b);
  }
}

}  // namespace
}  // namespace tunedeck
