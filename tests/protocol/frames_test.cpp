/*
 * Pins the byte layout of the servo bus frames from both directions. Frame builders are compared
 * with literal bytes, then the classifier and the length functions must recover kind and size from
 * what the builders produce. Reply readers get hand-made replies, first to check the field each
 * extracts and then the one length each accepts. Servos are addressed by an index in which 0 means
 * no ID and IndexForId shifts an ID up by one, so ID 31 is index 32.
 */
#include "core/protocol/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace tunedeck {
namespace {

// A header is the class bits ORed with the ID in the low five bits. The no-ID index bypasses that
// and gives 0xFF, the same byte as the ID class with ID 31.
TEST(CommandHeader, EntryZeroGivesFFWhateverTheClass) {
  for (std::uint8_t cls : {CMD_POS, CMD_READ, CMD_WRITE, CMD_ID}) {
    EXPECT_EQ(CommandHeader(cls, kNoIdIndex), 0xFF) << int{cls};
    for (std::int32_t id = 0; id <= kMaxId; ++id) {
      EXPECT_EQ(CommandHeader(cls, IndexForId(id)), cls | id);
    }
  }
}

struct BuildCase {
  const char* name;
  Frame frame;
  Bytes expected;
};

// Each byte equals its own index, so a shifted or swapped byte shows up in a comparison.
ParameterBlock Ramp() {
  ParameterBlock b;
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<std::uint8_t>(i);
  }
  return b;
}

// n must not exceed the frame's size, as the iterator range is not checked.
Bytes Prefix(const Frame& f, std::size_t n) {
  return Bytes(f.begin(), f.begin() + n);
}

class BuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTest, SendsTheCatalogueBytes) {
  EXPECT_EQ(GetParam().frame, GetParam().expected);
}

// Targets go out as two seven-bit digits: 3500 is 27 * 128 + 44, hence 0x1B 0x2C. Targets outside
// 14 bits are held at the nearer end, so 20000 goes out as 16383. Live stretch and speed are held
// to 1..127. The case name becomes part of the test name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, BuildTest,
    ::testing::Values(
        BuildCase{"IdRead", IdReadFrame(), {0xE0, 0x00, 0x00, 0x00}},
        BuildCase{"IdWrite3", IdWriteFrame(IndexForId(3)), {0xE3, 0x01, 0x01, 0x01}},
        BuildCase{"BlockReadNoId", BlockReadFrame(kNoIdIndex), {0xFF, 0x00}},
        BuildCase{"BlockRead31", BlockReadFrame(32), {0xBF, 0x00}},
        BuildCase{"BlockWrite31Head", Prefix(BlockWriteFrame(32, Ramp()), 2), {0xDF, 0x00}},
        BuildCase{"Free31", FreeFrame(32), {0x9F, 0x00, 0x00}},
        BuildCase{"IdWrite31", IdWriteFrame(32), {0xFF, 0x01, 0x01, 0x01}},
        BuildCase{"Position3500", PositionFrame(IndexForId(5), 3500), {0x85, 0x1B, 0x2C}},
        BuildCase{"Position11500", PositionFrame(IndexForId(5), 11500), {0x85, 0x59, 0x6C}},
        BuildCase{"Position9000", PositionFrame(IndexForId(0), 9000), {0x80, 0x46, 0x28}},
        BuildCase{"PositionBelowZero", PositionFrame(IndexForId(5), -1), {0x85, 0x00, 0x00}},
        BuildCase{"PositionPast14Bits", PositionFrame(IndexForId(5), 20000), {0x85, 0x7F, 0x7F}},
        BuildCase{"StretchRead5", StretchReadFrame(IndexForId(5)), {0xA5, 0x01}},
        BuildCase{"SpeedRead5", SpeedReadFrame(IndexForId(5)), {0xA5, 0x02}},
        BuildCase{"StretchWrite", StretchWriteFrame(IndexForId(2), 64), {0xC2, 0x01, 0x40}},
        BuildCase{"StretchWriteLow", StretchWriteFrame(IndexForId(2), 0), {0xC2, 0x01, 0x01}},
        BuildCase{"SpeedWriteHigh", SpeedWriteFrame(IndexForId(2), 300), {0xC2, 0x02, 0x7F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockWriteFrame, CarriesTheBlockUnchangedAfterTwoBytes) {
  const ParameterBlock ramp = Ramp();
  const Frame f = BlockWriteFrame(IndexForId(9), ramp);
  ASSERT_EQ(f.size(), static_cast<std::size_t>(kBlockWriteFrameLength));
  EXPECT_EQ(Prefix(f, 2), (Bytes{0xC9, SUB_BLOCK}));
  EXPECT_EQ(Bytes(f.begin() + 2, f.end()), Bytes(ramp.begin(), ramp.end()));
}

struct RowCase {
  FrameKind kind;
  Frame frame;
  std::int32_t reply_length;
};

// Position and free frames share their header and length; the free frame is the one whose two
// target bytes are zero.
TEST(Catalogue, EveryRowClassifiesBackWithItsLengths) {
  const RowCase rows[] = {
      {FrameKind::kIdRead, IdReadFrame(), 5},
      {FrameKind::kIdWrite, IdWriteFrame(IndexForId(4)), 5},
      {FrameKind::kPosition, PositionFrame(IndexForId(4), 7500), 6},
      {FrameKind::kFree, FreeFrame(IndexForId(4)), 6},
      {FrameKind::kBlockRead, BlockReadFrame(IndexForId(4)), 62},
      {FrameKind::kBlockWrite, BlockWriteFrame(IndexForId(4), Ramp()), 62},
      {FrameKind::kStretchRead, StretchReadFrame(IndexForId(4)), 5},
      {FrameKind::kStretchWrite, StretchWriteFrame(IndexForId(4), 9), 5},
      {FrameKind::kSpeedRead, SpeedReadFrame(IndexForId(4)), 5},
      {FrameKind::kSpeedWrite, SpeedWriteFrame(IndexForId(4), 9), 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(FrameKindName(r.kind));
    EXPECT_EQ(ClassifyFrame(r.frame), r.kind);
    EXPECT_EQ(static_cast<std::size_t>(FrameLength(r.kind)), r.frame.size());
    EXPECT_EQ(ReplyLength(r.kind), r.reply_length);
    // A receiver can size a frame from its first two bytes, before the rest has arrived.
    EXPECT_EQ(FrameLengthFromStart(r.frame[0], r.frame[1]), FrameLength(r.kind));
  }
}

TEST(Catalogue, FramesOutsideTheRowsAreNone) {
  const Bytes none[] = {
      {},
      {0xA5},
      {0x25, 0x01},              // no header
      {0xA5, 0x03},              // unknown sub-command
      {0xC5, 0x07},              // unknown write
      {0xE0, 0x00, 0x01, 0x00},  // ID frame, neither read nor write
      {0xA5, 0x01, 0x00},        // too long
      {0x85, 0x00},              // too short
  };
  for (const Bytes& f : none) {
    EXPECT_FALSE(ClassifyFrame(f).has_value()) << f.size();
  }
  // -1 means the byte cannot start a frame (its high bit is clear); 0 means more bytes are needed.
  EXPECT_EQ(FrameLengthFromStart(0x7F, std::nullopt), -1);
  // A block write is 60 bytes long and a live-value write 3, under the same header class.
  EXPECT_EQ(FrameLengthFromStart(0xC1, std::nullopt), 0) << "a write needs its sub-command";
}

// The bytes must fit between `at` and `length`. The rest stays zero, so a reader looking in the
// wrong place gets a wrong value.
Reply ReplyWith(std::size_t length, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  Reply r(length, 0x00);
  std::size_t i = at;
  for (std::uint8_t b : bytes) {
    r[i++] = b;
  }
  return r;
}

TEST(Readers, TakeTheirFieldsWhole) {
  EXPECT_EQ(ReplyPosition(ReplyWith(6, 4, {0x3A, 0x4C})), 7500);
  // Replies are not masked to seven bits per byte, so the result can exceed the 14-bit target
  // range.
  EXPECT_EQ(ReplyPosition(ReplyWith(6, 4, {0xFF, 0xFF})), 255 * 128 + 255);
  EXPECT_EQ(ReplyId(ReplyWith(5, 4, {0xE5})), 5);
  // Only the low five bits count: 0xE5 and 0x25 both give ID 5.
  EXPECT_EQ(ReplyId(ReplyWith(5, 4, {0x25})), 5);
  EXPECT_EQ(ReplyLiveValue(ReplyWith(5, 4, {200})), 200);
  // Confirmation needs the fifth byte to repeat the header that was sent.
  EXPECT_TRUE(IdWriteConfirmed({0xE3, 0x01, 0x01, 0x01, 0xE3}));
  EXPECT_FALSE(IdWriteConfirmed({0xE3, 0x01, 0x01, 0x01, 0xE0}));

  Reply block_reply(62);
  for (std::size_t i = 0; i < block_reply.size(); ++i) {
    block_reply[i] = static_cast<std::uint8_t>(100 + i);
  }
  const auto block = ReplyBlock(block_reply);
  ASSERT_TRUE(block);
  // The block follows four leading bytes, so its first byte is 100 + 4 and its last, index 57, is
  // 100 + 61.
  EXPECT_EQ((*block)[0], 104);
  EXPECT_EQ((*block)[57], 161);
}

TEST(Readers, AnyOtherLengthGivesNothing) {
  for (std::size_t n : {0, 4, 5, 6, 7, 61, 62, 63}) {
    // With identical bytes the last one matches the header, so IdWriteConfirmed can fail here only
    // on length.
    const Reply r(n, 0xE5);
    EXPECT_EQ(ReplyId(r).has_value(), n == 5) << n;
    EXPECT_EQ(ReplyLiveValue(r).has_value(), n == 5) << n;
    EXPECT_EQ(IdWriteConfirmed(r), n == 5) << n;
    EXPECT_EQ(ReplyPosition(r).has_value(), n == 6) << n;
    EXPECT_EQ(ReplyBlock(r).has_value(), n == 62) << n;
  }
}

}  // namespace
}  // namespace tunedeck
