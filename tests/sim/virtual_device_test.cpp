/*
 * Drives a virtual servo through the host end of its line and checks the bytes that come back,
 * along with the state and log the device then reports. The fixture starts a new device with known
 * ID, settings and position for each test, and its exchange helper also waits briefly for surplus
 * bytes. Two parameterized suites run one case per test: the first sends valid frames, the second
 * a stretch read spoilt by an injected fault. Other tests cover parsing, idle gaps, timing, block
 * storage and the text form of faults. The line echoes what is sent, so expected bytes begin with
 * the frame itself unless a fault changes that.
 */
#include "sim/virtual_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "core/protocol/frames.h"
#include "core/protocol/parameter_block.h"
#include "sim/raw_port.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

// Copies the fixed-size block into a byte vector so that Cat can join it to an answer header.
Bytes BlockBytes(const ParameterBlock& b) {
  return Bytes(b.begin(), b.end());
}

constexpr std::int32_t kId = 5;
// Frames take the index, not the ID. For ID 5 the headers below carry 5 in their low five bits: A5
// for reads, C5 for writes, 25 and 45 in the answers.
constexpr std::int32_t kIdx = IndexForId(kId);

// A device of ID 5 at a known state, unpaced unless a test asks otherwise, and the host end of
// its line.
class DeviceTest : public ::testing::Test {
 protected:
  // The ID is forced to kId whatever the options say, because the expected bytes have it built in.
  // Live values and position are set before Start, so the first frame from the host already meets
  // stretch 60, speed 100 and position 7500.
  void Open(DeviceOptions options = {}) {
    options.id = kId;
    device_ = std::make_unique<VirtualDevice>(options);
    device_->SetLive(60, 100);
    device_->SetPosition(7500);
    port_ = std::make_unique<RawPort>(device_->Start());
    ASSERT_TRUE(port_->ok());
  }
  void SetUp() override {
    DeviceOptions options;
    options.pace = false;
    options.late_by = 1s;  // far past the short settle of Talk, even on a loaded machine
    Open(options);
  }

  // Sends a frame and takes `expected` bytes, then whatever follows within a short settle, so
  // a test sees both a missing and a surplus byte without waiting long for either.
  Bytes Talk(const Bytes& frame, std::size_t expected) {
    if (!port_->Write(frame)) {
      return {};
    }
    // A missing byte costs the full two seconds, a surplus one shows up in the 50 ms drain. An
    // answer delayed by the fixture's 1 s falls outside that drain and has to be read separately.
    Bytes got = port_->Read(expected, 2000ms);
    return Cat(std::move(got), port_->Drain(50ms));
  }

  // Members are destroyed in reverse order, so the port closes the host end before the device goes
  // away.
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<RawPort> port_;
};

// One exchange: `answer` excludes the echo, which the test puts in front itself. `effect` checks
// the device afterwards and is null for rows that only read.
struct RowCase {
  const char* name;
  Bytes frame;
  Bytes answer;
  std::function<void(const VirtualDevice&)> effect;
};

class DeviceRowTest : public DeviceTest, public ::testing::WithParamInterface<RowCase> {};

// Each row gets its own fixture, so the ID or block that one row writes cannot leak into the next.
// Comparing the whole result catches a wrong echo, a wrong answer and extra bytes in one step.
TEST_P(DeviceRowTest, EchoesThenAnswersWithTheRowsLength) {
  const RowCase& c = GetParam();
  const auto kind = ClassifyFrame(c.frame);
  ASSERT_TRUE(kind);
  EXPECT_EQ(Talk(c.frame, ReplyLength(*kind)), Cat(c.frame, c.answer));
  if (c.effect) {
    c.effect(*device_);
  }
}

// Adding 3 modulo 16 changes the low four bits of every byte, so the result differs from the
// default block at each position, and a partial store shows. Values stay within 0 to 15, well
// below the header bytes; a default of 0x0E, for instance, would become 0x01.
ParameterBlock NewBlock() {
  ParameterBlock b = VirtualDevice::DefaultBlock();
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<std::uint8_t>((b[i] + 3) & 0x0F);
  }
  return b;
}

// Position answers carry seven bits per byte, high part first: 7500 = 58 * 128 + 76, hence 3A 4C.
// The Position row expects the same bytes as Free because the answer tells where the servo stands,
// not the new target of 9000.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, DeviceRowTest,
    ::testing::Values(RowCase{"IdRead", IdReadFrame(), {0xE5}, nullptr},
                      RowCase{"IdWrite",
                              IdWriteFrame(IndexForId(3)),
                              {0xE3},
                              [](const VirtualDevice& d) { EXPECT_EQ(d.Id(), 3); }},
                      RowCase{"Free",
                              FreeFrame(kIdx),
                              {0x05, 0x3A, 0x4C},
                              [](const VirtualDevice& d) {
                                // Going limp must not shift the joint: it stays at the position
                                // the answer gave.
                                EXPECT_TRUE(d.Motion().free);
                                EXPECT_EQ(d.Motion().position, 7500);
                              }},
                      RowCase{"Position",
                              PositionFrame(kIdx, 9000),
                              {0x05, 0x3A, 0x4C},
                              [](const VirtualDevice& d) {
                                EXPECT_FALSE(d.Motion().free);
                                EXPECT_EQ(d.Motion().target, 9000);
                              }},
                      RowCase{"BlockRead", BlockReadFrame(kIdx),
                              Cat({0x25, 0x00}, BlockBytes(VirtualDevice::DefaultBlock())),
                              nullptr},
                      RowCase{"BlockWrite",
                              BlockWriteFrame(kIdx, NewBlock()),
                              {0x45, 0x00},
                              [](const VirtualDevice& d) { EXPECT_EQ(d.Block(), NewBlock()); }},
                      RowCase{"StretchRead", StretchReadFrame(kIdx), {0x25, 0x01, 60}, nullptr},
                      RowCase{"StretchWrite",
                              StretchWriteFrame(kIdx, 34),
                              {0x45, 0x01},
                              [](const VirtualDevice& d) { EXPECT_EQ(d.Motion().stretch, 34); }},
                      RowCase{"SpeedRead", SpeedReadFrame(kIdx), {0x25, 0x02, 100}, nullptr},
                      RowCase{"SpeedWrite",
                              SpeedWriteFrame(kIdx, 7),
                              {0x45, 0x02},
                              [](const VirtualDevice& d) { EXPECT_EQ(d.Motion().speed, 7); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, DefaultBlockKeepsNonZeroUninterpretedBytes) {
  const ParameterBlock b = VirtualDevice::DefaultBlock();
  // These bytes have to be non-zero, or code that clears them when it rewrites a block would go
  // unnoticed by tests that start from the default.
  for (std::size_t i : {0, 1, 24, 25, 56, 57}) {
    EXPECT_NE(b[i], 0) << i;
  }
  for (std::size_t i = 34; i < 54; ++i) {
    EXPECT_NE(b[i], 0) << i;
  }
  // The mask removes bits 0 and 3, so a flags value of just 0x09 would fail: at least one other
  // bit must be set.
  EXPECT_NE(BlockValue2(b, block::kFlags) & ~0x09, 0);
  // Decoded and clamped, the default block has to equal a default-constructed ParameterValues,
  // which ties the two sets of defaults together.
  EXPECT_EQ(ClampToEditorRanges(DecodeParameterValues(b)), ParameterValues{});
}

TEST_F(DeviceTest, FramesForAnotherIdAreEchoedButNotAnswered) {
  // A block write to ID 6 carries 58 data bytes; the parser must skip them as data.
  ParameterBlock b{};
  b.fill(0x0A);
  const std::vector<Bytes> others = {BlockReadFrame(IndexForId(6)),
                                     BlockWriteFrame(IndexForId(6), b), FreeFrame(IndexForId(6)),
                                     StretchWriteFrame(IndexForId(4), 9)};
  for (const Bytes& f : others) {
    // Asking for the echo alone leaves the drain in Talk to catch any answer the device should not
    // have given.
    EXPECT_EQ(Talk(f, f.size()), f) << HexBytes(f);
  }
  // Neither the stretch of 9 sent to ID 4 nor the block of 0x0A bytes sent to ID 6 may have been
  // stored here.
  EXPECT_EQ(device_->Motion().stretch, 60);
  EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
  EXPECT_EQ(port_->Exchange(StretchReadFrame(kIdx), 5), (Bytes{0xA5, 0x01, 0x25, 0x01, 60}));
  const auto log = device_->Log();
  // One log entry per frame shows that the 58 data bytes were not split into frames of their own.
  // The extra entry is the stretch read just above, the only one answered.
  ASSERT_EQ(log.size(), others.size() + 1);
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(log[i].bytes, others[i]);
    EXPECT_TRUE(log[i].complete);
    EXPECT_FALSE(log[i].answered);
  }
  EXPECT_TRUE(log.back().answered);
}

TEST_F(DeviceTest, IdWriteTakesTheNewIdAndTheIdClassIsAnsweredWhateverTheId) {
  // Four echoed bytes and one answer: E0 + 31 = FF, so the answer already carries the new ID and
  // happens to equal the header.
  EXPECT_EQ(port_->Exchange(IdWriteFrame(IndexForId(31)), 5), (Bytes{0xFF, 1, 1, 1, 0xFF}));
  EXPECT_EQ(device_->Id(), 31);
  EXPECT_EQ(port_->Exchange(IdReadFrame(), 5), (Bytes{0xE0, 0, 0, 0, 0xFF}));
  // The old ID now gets only the echo, while the new one below gets the full five bytes.
  EXPECT_EQ(Talk(StretchReadFrame(kIdx), 2), StretchReadFrame(kIdx));
  EXPECT_EQ(port_->Exchange(StretchReadFrame(IndexForId(31)), 5).size(), 5u);
}

TEST_F(DeviceTest, HalfFrameIsDroppedAfterAnIdleGap) {
  // Unreset, the lone A5 would make "A5 A5" a frame of its own and the 01 a stray byte.
  ASSERT_TRUE(port_->Write({0xA5}));
  EXPECT_EQ(port_->Read(1, 2000ms), Bytes{0xA5});
  // The half frame is logged once it is given up, so this wait ensures that the next A5 starts a
  // new frame. Sending sooner could join the two.
  ASSERT_TRUE(device_->WaitForLog(1, 2000ms));
  EXPECT_EQ(port_->Exchange(StretchReadFrame(kIdx), 5), (Bytes{0xA5, 0x01, 0x25, 0x01, 60}));
  const auto log = device_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes, Bytes{0xA5});
  EXPECT_FALSE(log[0].complete);
  EXPECT_EQ(log[1].bytes, StretchReadFrame(kIdx));
  EXPECT_TRUE(log[1].complete);
}

TEST(DeviceParser, FrameSplitWithinTheGapIsOneFrame) {
  DeviceOptions options;
  options.id = kId;
  options.pace = false;
  // A gap far longer than the 30 ms pause keeps the parser waiting for the second byte, even when
  // the machine is slow.
  options.idle_gap = 10s;
  VirtualDevice device(options);
  device.SetLive(60, 100);
  RawPort port(device.Start());
  ASSERT_TRUE(port.Write({0xA5}));
  std::this_thread::sleep_for(30ms);
  // Five bytes are still due: the echo of both halves, though sent apart, and then the three of
  // the answer.
  EXPECT_EQ(port.Exchange({0x01}, 5), (Bytes{0xA5, 0x01, 0x25, 0x01, 60}));
}

TEST_F(DeviceTest, StrayBytesAndUnknownFramesAreEchoedAndIgnored) {
  // Falls into four pieces: three bytes with no header, two headers with an unknown second byte,
  // and an ID frame whose data is 02, where a read has 00 and a write 01.
  const Bytes junk = {0x01, 0x7F, 0x00, 0xA5, 0x07, 0xC5, 0x09, 0xE5, 0x02, 0x02, 0x02};
  EXPECT_EQ(Talk(junk, junk.size()), junk);
  ASSERT_TRUE(device_->WaitForLog(4, 2000ms));
  const auto log = device_->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].bytes, (Bytes{0x01, 0x7F, 0x00}));        // stray, ended by a header
  EXPECT_EQ(log[1].bytes, (Bytes{0xA5, 0x07}));              // read, unknown sub-command
  EXPECT_EQ(log[2].bytes, (Bytes{0xC5, 0x09}));              // write, unknown sub-command
  EXPECT_EQ(log[3].bytes, (Bytes{0xE5, 0x02, 0x02, 0x02}));  // ID class, neither read nor write
  for (const auto& e : log) {
    EXPECT_FALSE(e.answered);
  }
  EXPECT_EQ(device_->Id(), kId);
}

TEST_F(DeviceTest, SurvivesRandomInputAndAnswersAfterwards) {
  // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  Bytes noise(20000);
  for (auto& b : noise) {
    b = static_cast<std::uint8_t>(rng());
  }
  // Writing in chunks and draining in between keeps the echo from filling the line. The port is
  // non-blocking and Write fails on a partial write, so one write of all 20000 bytes could fail
  // the assertion.
  for (std::size_t at = 0; at < noise.size(); at += 1000) {
    ASSERT_TRUE(port_->Write(Bytes(noise.begin() + at, noise.begin() + at + 1000)));
    port_->Drain(5ms);
  }
  // Until the line has been quiet well past the idle gap: no half frame left.
  while (!port_->Drain(200ms).empty()) {
  }
  // The noise may have held ID, live or block writes.
  device_->SetId(kId);
  // The read below expects speed 100, so the live values have to be put back along with the ID.
  device_->SetLive(60, 100);
  EXPECT_EQ(port_->Exchange(SpeedReadFrame(kIdx), 5), (Bytes{0xA5, 0x02, 0x25, 0x02, 100}));
}

TEST_F(DeviceTest, PositionMovesTowardTheTargetAndFreeMakesItLimp) {
  // Speed 127 gives 127 * 64 = 8128 units a second, so the 500 units to 8000 take about 62 ms; the
  // 5 s deadline only bounds a failure.
  device_->SetLive(60, 127);
  ASSERT_EQ(port_->Exchange(PositionFrame(kIdx, 8000), 6).size(), 6u);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (device_->Motion().position != 8000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(device_->Motion().position, 8000);

  // Speed 10 gives 640 units a second, so the 3000 units to 11000 take about 4.7 s. The 20 ms
  // pause covers some 13 units, enough to be past 8000.
  device_->SetLive(60, 10);  // slow enough to be caught half-way, however loaded the machine
  ASSERT_EQ(port_->Exchange(PositionFrame(kIdx, 11000), 6).size(), 6u);
  std::this_thread::sleep_for(20ms);
  const Bytes reply = port_->Exchange(FreeFrame(kIdx), 6);
  ASSERT_EQ(reply.size(), 6u);
  const std::int32_t limp_at = *ReplyPosition(reply);
  EXPECT_GT(limp_at, 8000);
  EXPECT_LT(limp_at, 11000);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(device_->Motion().free);
  // The pause before this would have allowed about 32 more units of travel, so an unchanged
  // position shows that the move has ended.
  EXPECT_EQ(device_->Motion().position, limp_at);
  EXPECT_EQ(ReplyPosition(port_->Exchange(FreeFrame(kIdx), 6)), limp_at);
}

TEST_F(DeviceTest, LogsEveryFrameWithItsTimes) {
  const auto before = SimClock::now();
  // 62 bytes are the 2 of the echo, the 2 of the answer header and the 58 of the block.
  ASSERT_EQ(port_->Exchange(BlockReadFrame(kIdx), 62).size(), 62u);
  ASSERT_EQ(port_->Exchange(SpeedWriteFrame(kIdx, 9), 5).size(), 5u);
  const auto log = device_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(HexBytes(log[0].bytes), "A5 00");
  EXPECT_EQ(HexBytes(log[1].bytes), "C5 02 09");
  for (const auto& e : log) {
    EXPECT_GE(e.first_byte, before);
    EXPECT_LE(e.first_byte, e.last_byte);
    ASSERT_TRUE(e.reply_end);
    EXPECT_GE(*e.reply_end, e.last_byte);
  }
  // The second frame is sent only after the first answer has been read in full, so the logged
  // times must not overlap.
  EXPECT_GE(log[1].first_byte, *log[0].reply_end);
  device_->ClearLog();
  EXPECT_TRUE(device_->Log().empty());
}

// Leaves `pace` at its default, unlike the fixture. Only a lower bound is checked, by the host's
// clock and by the device's log, so a loaded machine cannot fail it.
TEST(DevicePacing, ExchangeTakesAtLeastItsWireTime) {
  DeviceOptions options;
  options.id = kId;
  VirtualDevice device(options);
  RawPort port(device.Start());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(port.Exchange(BlockReadFrame(kIdx), 62).size(), 62u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, LineTime(62));
  const auto log = device.Log();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_TRUE(log[0].reply_end);
  EXPECT_GE(*log[0].reply_end - log[0].first_byte, LineTime(62));
}

TEST(DevicePacing, LatencyComesBetweenEchoAndAnswer) {
  DeviceOptions options;
  options.id = kId;
  options.pace = false;
  options.latency = 1s;
  VirtualDevice device(options);
  RawPort port(device.Start());
  ASSERT_TRUE(port.Write(StretchReadFrame(kIdx)));
  // Asks for five bytes but gives up after 100 ms, so just the echo is in; the answer follows
  // after the 1 s latency.
  EXPECT_EQ(port.Read(5, 100ms), StretchReadFrame(kIdx));
  EXPECT_EQ(port.Read(3, 3000ms).size(), 3u);
}

// Faults: what the host reads for one ID read (echo E0 00 00 00, answer E5).
struct FaultCase {
  const char* name;
  Fault fault;
  Bytes expected;  // what arrives within the time-out's 100 ms and a margin
};

class DeviceFaultTest : public DeviceTest, public ::testing::WithParamInterface<FaultCase> {};

// The fault is used up by the first exchange, and the closing one must be normal again, which also
// shows that no bytes were left over.
TEST_P(DeviceFaultTest, SpoilsTheAnswerOnceThenAnswersNormally) {
  const FaultCase& c = GetParam();
  device_->InjectFault(c.fault);
  const Bytes frame = StretchReadFrame(kIdx);
  const Bytes good = {0xA5, 0x01, 0x25, 0x01, 60};
  // The spoilt bytes are not predicted, so only the length and the intact echo are checked, and
  // `expected` stays empty for this case.
  if (c.fault.kind == FaultKind::kGarbage) {
    const Bytes got = Talk(frame, good.size());
    ASSERT_EQ(got.size(), good.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), frame) << "the echo is the line's own";
  } else {
    EXPECT_EQ(Talk(frame, c.expected.size()), c.expected);
  }
  if (c.fault.kind == FaultKind::kLate) {
    // Takes the late answer off the line; left there, it would come ahead of the next echo and
    // break the last comparison.
    EXPECT_EQ(port_->Read(3, 3000ms), (Bytes{0x25, 0x01, 60}));
  }
  EXPECT_EQ(Talk(frame, good.size()), good);
}

// WrongEcho flips bits with 55: A5 becomes F0 and 01 becomes 54, while the answer stays whole.
// NoEcho expects nothing at all, so the answer is missing too, and Reply replaces the echo as well
// as the answer.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceFaultTest,
    ::testing::Values(
        FaultCase{"Silent", Fault(FaultKind::kSilent), {0xA5, 0x01}},
        FaultCase{"Short", Fault(FaultKind::kShort), {0xA5, 0x01, 0x25, 0x01}},
        FaultCase{"Long", Fault(FaultKind::kLong), {0xA5, 0x01, 0x25, 0x01, 60, 0x7E, 0x7E}},
        FaultCase{"Garbage", Fault(FaultKind::kGarbage), {}},
        FaultCase{"Late", Fault(FaultKind::kLate), {0xA5, 0x01}},
        FaultCase{"NoEcho", Fault(FaultKind::kNoEcho), {}},
        FaultCase{"WrongEcho", Fault(FaultKind::kWrongEcho), {0xF0, 0x54, 0x25, 0x01, 60}},
        // The answer 25 01 3C overlapped by itself one byte later: 25, 25&01, 01&3C, 3C.
        FaultCase{"Collide", Fault(FaultKind::kCollide), {0xA5, 0x01, 0x25, 0x01, 0x00, 0x3C}},
        FaultCase{"Reply",
                  Fault::ExactReply({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that a count runs down per spoilt frame, that kEveryFrame lasts until ClearFaults, and
// that a frame of another kind neither suffers nor uses up a filtered fault.
TEST_F(DeviceTest, FaultCountsAndRowFilter) {
  device_->InjectFault(Fault(FaultKind::kSilent, 2));
  const Bytes frame = SpeedReadFrame(kIdx);
  EXPECT_EQ(Talk(frame, 2), frame);
  EXPECT_EQ(Talk(frame, 2), frame);
  EXPECT_EQ(Talk(frame, 5).size(), 5u);

  device_->InjectFault(Fault(FaultKind::kShort, Fault::kEveryFrame));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Talk(frame, 4).size(), 4u);
  }
  device_->ClearFaults();

  // Only the block write is spoilt; the silent write stores nothing.
  device_->InjectFault(Fault(FaultKind::kSilent).OnlyFor(FrameKind::kBlockWrite));
  EXPECT_EQ(Talk(BlockReadFrame(kIdx), 62).size(), 62u);
  // 60 bytes are the echo of the write alone. The single fault is then spent, so the repeated
  // write gets its two answer bytes and is stored.
  EXPECT_EQ(Talk(BlockWriteFrame(kIdx, NewBlock()), 60).size(), 60u);
  EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
  EXPECT_EQ(port_->Exchange(BlockWriteFrame(kIdx, NewBlock()), 62).size(), 62u);
  EXPECT_EQ(device_->Block(), NewBlock());
}

TEST_F(DeviceTest, NoStoreAnswersBlockWritesButKeepsTheBlock) {
  device_->InjectFault(*ParseFault("nostore"));
  // Other rows pass the fault by: the stretch write still takes effect.
  EXPECT_EQ(port_->Exchange(StretchWriteFrame(kIdx, 33), 5).size(), 5u);
  EXPECT_EQ(device_->Motion().stretch, 33);
  // Without a count the fault stays on, so the second write is answered and discarded like the
  // first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(port_->Exchange(BlockWriteFrame(kIdx, NewBlock()), 62).size(), 62u);
    EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
  }
}

TEST_F(DeviceTest, HalfStoreKeepsTheFirstHalfOfAWrittenBlock) {
  device_->InjectFault(*ParseFault("halfstore:1"));
  const ParameterBlock written = NewBlock();
  EXPECT_EQ(port_->Exchange(BlockWriteFrame(kIdx, written), 62).size(), 62u);
  ParameterBlock mixed = VirtualDevice::DefaultBlock();
  // With 58 bytes in a block, the first 29 come from the write and the rest keep their old values.
  std::copy(written.begin(), written.begin() + kBlockSize / 2, mixed.begin());
  // Guards the test itself: if the mix equalled either block, the comparison below could not tell
  // a half store from a full one or from none.
  ASSERT_NE(mixed, written);
  ASSERT_NE(mixed, VirtualDevice::DefaultBlock());
  EXPECT_EQ(device_->Block(), mixed);
  // Once: the next write is stored whole.
  EXPECT_EQ(port_->Exchange(BlockWriteFrame(kIdx, NewBlock()), 62).size(), 62u);
  EXPECT_EQ(device_->Block(), NewBlock());
}

TEST_F(DeviceTest, ExactReplyForAnIdWrite) {
  // The first four bytes look like the normal echo, but the last is E0 where a normal answer to
  // this write is E3.
  device_->InjectFault(Fault::ExactReply({0xE3, 0x01, 0x01, 0x01, 0xE0}));
  EXPECT_EQ(port_->Exchange(IdWriteFrame(IndexForId(3)), 5), (Bytes{0xE3, 1, 1, 1, 0xE0}));
}

TEST_F(DeviceTest, HangupDropsTheLine) {
  device_->InjectFault(Fault(FaultKind::kHangup));
  // How much of the echo gets out before the line drops is left open; only a complete exchange is
  // ruled out.
  EXPECT_LT(Talk(StretchReadFrame(kIdx), 5).size(), 5u);
  EXPECT_TRUE(device_->HungUp());
  // The host side sees the line gone: nothing comes back any more.
  EXPECT_EQ(port_->Exchange(StretchReadFrame(kIdx), 1, 200ms), Bytes{});
  const auto log = device_->Log();
  // The frame that set off the hangup is still logged, as unanswered, and the later write adds no
  // entry.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].bytes, StretchReadFrame(kIdx));
  EXPECT_FALSE(log[0].answered);
  device_->Stop();
}

// `count` is compared only when `kind` is set; refused texts carry 0 as a filler.
struct ParseCase {
  const char* text;
  std::optional<FaultKind> kind;
  std::int32_t count;
};

// A bare name means every frame, and a suffix must be a whole positive number, so "short:0" and
// "short:2x" are refused. Names match exactly, including case and hyphen.
TEST(DeviceFaultParse, AcceptsKindsAndCounts) {
  const ParseCase cases[] = {
      {"silent", FaultKind::kSilent, Fault::kEveryFrame},
      {"short:1", FaultKind::kShort, 1},
      {"long:12", FaultKind::kLong, 12},
      {"garbage", FaultKind::kGarbage, Fault::kEveryFrame},
      {"late:3", FaultKind::kLate, 3},
      {"hangup", FaultKind::kHangup, Fault::kEveryFrame},
      {"no-echo", FaultKind::kNoEcho, Fault::kEveryFrame},
      {"wrong-echo:2", FaultKind::kWrongEcho, 2},
      {"collide", FaultKind::kCollide, Fault::kEveryFrame},
      {"noecho", std::nullopt, 0},
      {"nostore:2", FaultKind::kNoStore, 2},
      {"digits", FaultKind::kDigits, Fault::kEveryFrame},
      {"lost:1", FaultKind::kLost, 1},
      {"second:2", FaultKind::kSecond, 2},
      {"halfstore", FaultKind::kHalfStore, Fault::kEveryFrame},
      {"", std::nullopt, 0},
      {"loud", std::nullopt, 0},
      {"reply", std::nullopt, 0},
      {"short:", std::nullopt, 0},
      {"short:0", std::nullopt, 0},
      {"short:-1", std::nullopt, 0},
      {"short:2x", std::nullopt, 0},
      {"Silent", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto f = ParseFault(c.text);
    // Has to be an assertion that stops the test, since `c.kind` is dereferenced below whenever a
    // fault was parsed.
    ASSERT_EQ(f.has_value(), c.kind.has_value()) << c.text;
    if (f) {
      EXPECT_EQ(f->kind, *c.kind) << c.text;
      EXPECT_EQ(f->count, c.count) << c.text;
    }
  }
}

}  // namespace
}  // namespace tunedeck
