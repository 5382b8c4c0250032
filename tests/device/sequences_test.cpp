// The device sequences against the virtual device, through the real serial component.
#include "core/device/sequences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/device/traffic_trace.h"
#include "core/protocol/parameter_block.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kSequencesId = 4;
// The frame builders and most sequences take this index, while ProgramSequence takes the ID
// itself.
constexpr std::int32_t kIdx = IndexForId(kSequencesId);

// Runs the sequences against one unpaced virtual device. Tests judge a sequence by what it
// returned, by the frames the device logged and by the pauses it asked for.
class SequenceTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.id = kSequencesId;
    options.pace = false;
    Connect(options);
    // Pauses are noted instead of waited out, which keeps the tests fast and lets them check the
    // length and number of the pauses.
    bus_->SetSleeper([this](std::chrono::milliseconds ms) { pauses_.push_back(ms); });
  }

  // The frames the device received, in order.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> out;
    for (const FrameLogEntry& e : device_->Log()) {
      out.push_back(e.bytes);
    }
    return out;
  }

  // Every pause the bus was asked for since the fixture connected or the test last cleared it.
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(SequenceTest, ProgramDetectsReadsBackThenWritesTheValuesOverTheDevicesBlock) {
  // As the window's PROGRAM: the position read back with the free frame.
  ParameterValues values;
  values.STR1 = 90;
  values.REVERSE = true;
  values.LWLIM = 4000;
  std::vector<std::string> seen;
  // Without an ID the sequence has to detect one first. The hook runs after the block has been
  // read and before it is written; it sees both versions, and its return value decides whether the
  // write goes out.
  const ProgramOutcome out = ProgramSequence(
      *bus_, std::nullopt, EncodeValues(values),
      [&](const PendingBlockWrite& w) {
        seen.emplace_back(w.operation);
        EXPECT_EQ(w.selected_index, kIdx);
        EXPECT_EQ(w.read, VirtualDevice::DefaultBlock());
        EXPECT_EQ(DecodeParameterValues(w.to_write).STR1, 90);
        return true;
      },
      "program", false, PositionReadBack::kFreeFrame);
  ASSERT_TRUE(out.Ok()) << ProgramStepName(out.failed_at);
  EXPECT_EQ(out.id, kSequencesId);
  // One entry, so the hook was asked once, under the operation name passed in.
  EXPECT_EQ(seen, std::vector<std::string>{"program"});

  // The expected block is the device's own with the encoded values laid over it, the same merge
  // the sequence has to do.
  ParameterBlock expected = VirtualDevice::DefaultBlock();
  EncodeParameterValues(values, expected);
  EXPECT_EQ(device_->Block(), expected);
  // Every byte the values do not cover (the offset among them) is the device's own.
  EXPECT_EQ(BlockOffset(device_->Block()), BlockOffset(VirtualDevice::DefaultBlock()));
  // The block is read twice, and written over only as both reads gave it.
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{IdReadFrame(), StretchReadFrame(kIdx), SpeedReadFrame(kIdx),
                                FreeFrame(kIdx), BlockReadFrame(kIdx), BlockReadFrame(kIdx),
                                BlockWriteFrame(kIdx, expected)}));
}

// The same sequence is run twice: first without a choice of position read-back, which must leave
// the joint holding, then with the free-frame read-back, which lets it go.
TEST_F(SequenceTest, ProgramLeavesAHoldingJointHoldingUnlessAskedForTheWindowsReadBacks) {
  device_->SetPosition(6400);  // stands there, holding
  const ProgramOutcome out =
      ProgramSequence(*bus_, kSequencesId, EncodeValues(ParameterValues{}), nullptr, "set", true);
  ASSERT_TRUE(out.Ok()) << ProgramStepName(out.failed_at);
  // No position was read, since the free frame is what would have fetched it.
  EXPECT_FALSE(out.read_backs->position);
  EXPECT_FALSE(device_->Motion().free);
  for (const Bytes& frame : Frames()) {
    EXPECT_NE(ClassifyFrame(frame), FrameKind::kFree) << TraceHex(frame);
  }
  // With the ID given there is no detection, so the stretch read comes first.
  EXPECT_EQ(Frames().front(), StretchReadFrame(kIdx));
  EXPECT_EQ(Frames()[1], SpeedReadFrame(kIdx));

  const ProgramOutcome window =
      ProgramSequence(*bus_, kSequencesId, EncodeValues(ParameterValues{}), nullptr, "PROGRAM",
                      false, PositionReadBack::kFreeFrame);
  ASSERT_TRUE(window.Ok());
  // The free frame's answer gives the position the joint stood at, and the joint is free
  // afterwards.
  EXPECT_EQ(window.read_backs->position, 6400);
  EXPECT_TRUE(device_->Motion().free);
}

// One way for a program run to end before its write: a fault on the line, a refusing hook, and the
// step at which the sequence must report that it stopped.
struct NoWriteCase {
  const char* name;
  std::optional<Fault> fault;
  bool refuse;
  ProgramStep failed_at;
};

// A whole block-read answer, as the device would send it, with `byte` at index 30, for `count`
// block reads.
Fault BlockAnswerWith(std::uint8_t byte, std::int32_t count = Fault::kEveryFrame) {
  // A reply begins with the echo of the frame sent, so the frame's own bytes go in first.
  const Frame frame = BlockReadFrame(kIdx);
  Bytes reply(frame.begin(), frame.end());
  // The answer's header is the sent header with its top bit cleared, followed by the sub-command
  // and then the block.
  reply.push_back(static_cast<std::uint8_t>(frame[0] & 0x7F));
  reply.push_back(SUB_BLOCK);
  ParameterBlock block = VirtualDevice::DefaultBlock();
  block[30] = byte;
  reply.insert(reply.end(), block.begin(), block.end());
  // Limited to block reads, so the read-backs that come before them still get the device's normal
  // answers.
  return Fault::ExactReply(reply, count).OnlyFor(FrameKind::kBlockRead);
}

class ProgramNoWriteTest : public SequenceTest,
                           public ::testing::WithParamInterface<NoWriteCase> {};

// Whatever goes wrong, two things must hold: the log shows no block-write frame, and the device's
// block is still the default one. The first check also catches a write that happened to change
// nothing.
TEST_P(ProgramNoWriteTest, NothingIsWritten) {
  if (GetParam().fault) {
    device_->InjectFault(*GetParam().fault);
  }
  const bool refuse = GetParam().refuse;
  const ProgramOutcome out = ProgramSequence(
      *bus_, kSequencesId, EncodeValues(ParameterValues{}),
      [refuse](const PendingBlockWrite&) { return !refuse; }, "program", true);
  EXPECT_EQ(out.failed_at, GetParam().failed_at);
  for (const Bytes& frame : Frames()) {
    EXPECT_NE(ClassifyFrame(frame), FrameKind::kBlockWrite);
  }
  EXPECT_EQ(device_->Block(), VirtualDevice::DefaultBlock());
}

// SilentReadBack stops earliest, at the speed read, before the block is asked for. HookRefuses has
// no fault at all: the reads succeed and the hook alone prevents the write. ByteAboveADigit puts
// 0x10 at byte 30, one more than the 0x0F that the next test shows to be accepted.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ProgramNoWriteTest,
    // On every block read: a read spoilt once is read again (the sound read's own tests).
    ::testing::Values(
        NoWriteCase{"ShortBlock",
                    Fault(FaultKind::kShort, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead),
                    false, ProgramStep::kRead},
        NoWriteCase{"SilentReadBack", Fault(FaultKind::kSilent).OnlyFor(FrameKind::kSpeedRead),
                    false, ProgramStep::kReadBack},
        NoWriteCase{"HookRefuses", std::nullopt, true, ProgramStep::kRefused},
        // Whole answers that no single sound device sends.
        NoWriteCase{"ByteAboveADigit", BlockAnswerWith(0x10), false, ProgramStep::kRead},
        NoWriteCase{"GarbledBlock",
                    Fault(FaultKind::kGarbage, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead),
                    false, ProgramStep::kRead},
        NoWriteCase{"DigitsBlock", *ParseFault("digits"), false, ProgramStep::kRead},
        NoWriteCase{"BytesAfterTheBlock",
                    Fault(FaultKind::kLong, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead),
                    false, ProgramStep::kRead},
        NoWriteCase{"TwoDevicesAnswer",
                    Fault(FaultKind::kCollide, Fault::kEveryFrame).OnlyFor(FrameKind::kBlockRead),
                    false, ProgramStep::kRead}),
    [](const auto& info) { return std::string(info.param.name); });

// The last argument turns the check of the block's bytes on. With it 0x0F passes and 0x8C is
// refused; without it 0x8C is written back as it was read.
TEST_F(SequenceTest, ABlockOfDigitsIsWrittenAndTheRefusalSaysWhy) {
  // Both reads give the same block.
  device_->InjectFault(BlockAnswerWith(0x0F, 2));
  EXPECT_TRUE(ReadModifyWrite(*bus_, kIdx, nullptr, nullptr, "set", true).Ok());
  // The window writes back whatever its device holds.
  device_->InjectFault(BlockAnswerWith(0x8C, 2));
  EXPECT_TRUE(ReadModifyWrite(*bus_, kIdx, nullptr, nullptr, "PROGRAM").Ok());
  device_->InjectFault(BlockAnswerWith(0x8C, 2));
  const RmwOutcome bad = ReadModifyWrite(*bus_, kIdx, nullptr, nullptr, "set", true);
  EXPECT_EQ(bad.result, RmwResult::kReadFailed);
  // The refusal names the index and the value in hexadecimal, so the user can see which byte was
  // at fault.
  EXPECT_NE(bad.read_problem.find("byte 30 as 8C"), std::string::npos) << bad.read_problem;
}

TEST_F(SequenceTest, DetectedIdIsOneDevicesAndConfirmed) {
  struct Case {
    const char* name;
    std::function<void(VirtualDevice&)> setup;
    IdCheck check;
  };
  // A well-formed answer, echo first, that names ID 5 although the device has ID 4. Nothing in its
  // form gives it away, and it must still end as kGarbled.
  Bytes id5 = IdReadFrame();
  id5.push_back(static_cast<std::uint8_t>(CMD_ID | 5));
  const Case cases[] = {
      {"clean", [](VirtualDevice&) {}, IdCheck::kOk},
      {"two", [](VirtualDevice& d) { d.SetSecondDevice(true); }, IdCheck::kTwoDevices},
      {"another ID's answer",
       [&](VirtualDevice& d) { d.InjectFault(Fault::ExactReply(id5).OnlyFor(FrameKind::kIdRead)); },
       IdCheck::kGarbled},
      {"silent", [](VirtualDevice& d) { d.InjectFault(Fault(FaultKind::kSilent)); },
       IdCheck::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one device, so faults and the second device left by the previous case are
    // removed first.
    device_->ClearFaults();
    device_->SetSecondDevice(false);
    c.setup(*device_);
    const IdDetection found = DetectSingleId(*bus_);
    EXPECT_EQ(found.check, c.check);
    // The detected ID is compared only for a successful detection; the other cases are judged by
    // their check result alone.
    if (c.check == IdCheck::kOk) {
      EXPECT_EQ(found.id, kSequencesId);
    }
  }
}

// After a failed detection there is no ID to address, so the ID read must be the only frame that
// goes out.
TEST_F(SequenceTest, ProgramWithoutAnyAnswerStopsAtDetection) {
  device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  const ProgramOutcome out =
      ProgramSequence(*bus_, std::nullopt, EncodeValues(ParameterValues{}), nullptr, "program");
  EXPECT_EQ(out.failed_at, ProgramStep::kDetect);
  EXPECT_EQ(Frames(), std::vector<Bytes>{IdReadFrame()});
  // The line's echo came back; the device's answer did not.
  EXPECT_EQ(bus_->Last().result, TransferResult::kShort);
}

// The offset held by the device, the direction of the step and the offset expected afterwards.
struct OffsetCase {
  const char* name;
  std::int32_t stored;
  bool up;
  std::int32_t expected;
};

class OffsetStepTest : public SequenceTest, public ::testing::WithParamInterface<OffsetCase> {};

// Steps by one from the value in the device's block, not from a value the caller remembers. The
// outcome reports both the value found and the value written.
TEST_P(OffsetStepTest, StepsFromWhatTheDeviceHolds) {
  ParameterBlock block = VirtualDevice::DefaultBlock();
  SetBlockOffset(block, GetParam().stored);
  device_->SetBlock(block);
  std::string op;
  const OffsetOutcome out =
      StepOffset(*bus_, kIdx, GetParam().up, [&op](const PendingBlockWrite& w) {
        op = w.operation;
        return true;
      });
  ASSERT_TRUE(out.Ok());
  // The hook was called even where the step changes nothing, so such a step still goes through the
  // whole read and write.
  EXPECT_EQ(op, "offset");
  EXPECT_EQ(out.stored, GetParam().stored);
  EXPECT_EQ(out.value, GetParam().expected);
  EXPECT_EQ(BlockOffset(device_->Block()), GetParam().expected);
  if (GetParam().expected == GetParam().stored) {
    EXPECT_EQ(device_->Block(), block);  // written back exactly as read
  }
  // One pause per step, whether or not the value moved.
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{kOffsetWritePause});
}

// The range is 100..210, but a stored value outside it is not pulled in. Up adds one while the
// value is below 210, so 50 becomes 51 and 250 stays. Down takes one off while it is above 100, so
// 250 becomes 249 and 50 stays.
INSTANTIATE_TEST_SUITE_P(Sequences, OffsetStepTest,
                         ::testing::Values(OffsetCase{"Up", 150, true, 151},
                                           OffsetCase{"Down", 150, false, 149},
                                           OffsetCase{"UpAtTop", 210, true, 210},
                                           OffsetCase{"DownAtBottom", 100, false, 100},
                                           OffsetCase{"UpFromBelow", 50, true, 51},
                                           OffsetCase{"DownFromBelow", 50, false, 50},
                                           OffsetCase{"DownFromAbove", 250, false, 249},
                                           OffsetCase{"UpFromAbove", 250, true, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// A typed value, unlike a step, is brought to the nearer end of 100..210: 500 becomes 210 and 7
// becomes 100.
TEST_F(SequenceTest, TypedOffsetIsHeldToItsRange) {
  EXPECT_EQ(WriteOffset(*bus_, kIdx, 500).value, 210);
  EXPECT_EQ(BlockOffset(device_->Block()), 210);
  EXPECT_EQ(WriteOffset(*bus_, kIdx, 7).value, 100);
  EXPECT_EQ(BlockOffset(device_->Block()), 100);
}

// Without the block there is nothing to lay the offset over, so no write follows. The pause comes
// all the same, which callers have to count on when they time a failed write.
TEST_F(SequenceTest, OffsetWriteFailsWithoutTheBlockAndStillPauses) {
  device_->InjectFault(Fault(FaultKind::kSilent).OnlyFor(FrameKind::kBlockRead));
  const OffsetOutcome out = WriteOffset(*bus_, kIdx, 150);
  EXPECT_EQ(out.rmw.result, RmwResult::kReadFailed);
  // Silence is not retried here: a single block read and nothing after it.
  EXPECT_EQ(Frames(), std::vector<Bytes>{BlockReadFrame(kIdx)});
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{kOffsetWritePause});
}

// After a confirmed write and its pause the device answers under the new ID. Here, unlike with the
// offset, a write that fails does not pause.
TEST_F(SequenceTest, IdWriteTakesTheNewIdAfterItsPause) {
  EXPECT_EQ(WriteId(*bus_, IndexForId(9)), IdWriteResult::kOk);
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{kIdWritePause});
  EXPECT_EQ(DetectId(*bus_), 9);

  // The first write's pause is removed so that the final check covers just the two failing writes.
  pauses_.clear();
  // Four bytes of echo for the new ID 10, then an answer of E0. A confirming answer would carry
  // the ID in its low bits, as EA does; E0 names ID 0, so the write is not confirmed.
  device_->InjectFault(Fault::ExactReply({0xEA, 0x01, 0x01, 0x01, 0xE0}));
  EXPECT_EQ(WriteId(*bus_, IndexForId(10)), IdWriteResult::kNotConfirmed);
  device_->InjectFault(Fault(FaultKind::kSilent));
  EXPECT_EQ(WriteId(*bus_, IndexForId(10)), IdWriteResult::kNoAnswer);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(SequenceTest, LiveValuesAreHeldToTheWindowsRanges) {
  // Stretch and speed are held to 1..127 before they are sent, and the outcome gives the value
  // really used, not the one asked for.
  EXPECT_EQ(WriteStretch(*bus_, kIdx, 300).value, 127);
  EXPECT_EQ(device_->Motion().stretch, 127);
  EXPECT_EQ(WriteSpeed(*bus_, kIdx, 0).value, 1);
  EXPECT_EQ(device_->Motion().speed, 1);
  const LiveOutcome move = SendPosition(*bus_, kIdx, 20007);
  EXPECT_TRUE(move.ok);
  // 20007 is held to the top of the range, 11500. Inside the range a target is cut down to a
  // multiple of ten, so 4321 below goes out as 4320.
  EXPECT_EQ(move.value, 11500);
  EXPECT_EQ(device_->Motion().target, 11500);
  EXPECT_EQ(SendPosition(*bus_, kIdx, 4321).value, 4320);

  device_->SetLive(200, 0);  // out of the bars' range on the device side
  // Values read from the device are held to the same range: 200 is shown as 127 and 0 as 1.
  EXPECT_EQ(ReadStretch(*bus_, kIdx), 127);
  EXPECT_EQ(ReadSpeed(*bus_, kIdx), 1);
  device_->InjectFault(Fault(FaultKind::kSilent));
  EXPECT_FALSE(WriteSpeed(*bus_, kIdx, 50).ok);
}

// ReadPosition hands on the device's position unchanged but frees the joint as it does so.
// MoveBarPosition is the separate step that fits it to the bar, 3500..11500 in tens: 7509 becomes
// 7500, cut down and not rounded up.
TEST_F(SequenceTest, FreeGivesThePositionAndTheBarShowsItInItsRange) {
  device_->SetPosition(12345);
  EXPECT_EQ(ReadPosition(*bus_, kIdx), 12345);
  EXPECT_TRUE(device_->Motion().free);
  EXPECT_EQ(MoveBarPosition(12345), 11500);
  EXPECT_EQ(MoveBarPosition(7509), 7500);
  EXPECT_EQ(MoveBarPosition(0), 3500);
}

// Samples polled back to back skip the quiet-line wait only behind a clean exchange. A device
// that goes on talking after a clean-looking answer must never have its bytes taken for the
// next sample's: they spoil that one sample, and the next ones are whole again.
class SamplePositionTest : public testing::BusTest {};

// Polls once cleanly, then spoils one answer with extra bytes, then polls four more times. This is
// done with the bytes paced and with all of them at once, since the extra bytes may arrive before
// or after the next poll looks at the line.
TEST_F(SamplePositionTest, BytesAfterACleanLookingAnswerNeverBecomeASample) {
  const Frame free = FreeFrame(kIdx);
  // 7000 = 54 * 128 + 88.
  const Bytes answer = {0x04, 7000 / 128, 7000 % 128};
  Bytes good = free;
  good.insert(good.end(), answer.begin(), answer.end());
  Bytes chatter = good;
  // 0x55 is below 0x80, so any two of these bytes would pass as position halves: 85 * 128 + 85 =
  // 10965. A sample taken from them would show up as a wrong number, not as a missing one.
  chatter.insert(chatter.end(), 40, 0x55);
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"two bytes more", Fault(FaultKind::kLong)},
      {"forty bytes more", Fault::ExactReply(chatter)},
  };
  for (const bool pace : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pace ? ", paced" : ", all at once"));
      // Each case connects anew, so no stray bytes or line state carry over from the case before.
      DeviceOptions options;
      options.id = kSequencesId;
      options.pace = pace;
      Connect(options);
      device_->SetPosition(7000);
      // The device still sends at 115200: a slow line only lengthens the whole quiet wait
      // (two character times), so a pause in the device's paced bytes cannot end it early.
      comm_->SetBitRate(1200);
      // The clean exchange is needed first: it is what lets the next poll skip the full quiet
      // wait, the situation under test.
      ASSERT_EQ(SamplePosition(*bus_, kIdx), 7000);  // clean: the next poll only looks
      device_->InjectFault(c.fault.OnlyFor(FrameKind::kFree));
      // The spoiled answer itself is whole, but bytes come after it: no sample is taken from
      // an answer something else talks over.
      EXPECT_EQ(SamplePosition(*bus_, kIdx), std::nullopt);
      std::vector<std::optional<std::int32_t>> after;
      for (int i = 0; i < 4; ++i) {
        after.push_back(SamplePosition(*bus_, kIdx));
      }
      // A lost sample is acceptable, a false one is not: each must be empty or exactly 7000.
      for (const std::optional<std::int32_t>& sample : after) {
        EXPECT_TRUE(!sample || *sample == 7000);
      }
      // At most the first of them is lost: it may go out while the extra bytes are on the line.
      EXPECT_EQ(after[1], 7000);
      EXPECT_EQ(after[2], 7000);
      EXPECT_EQ(after[3], 7000);
    }
  }
}

// The first block counts as the one written and the second as the one read back. Differences come
// in the order of their index, and equal blocks give an empty list and an empty text.
TEST(CompareBlocks, NamesEachDifferentByte) {
  ParameterBlock a{};
  ParameterBlock b{};
  b[2] = 7;
  b[57] = 1;
  const auto diffs = CompareBlocks(a, b);
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0].index, 2u);
  EXPECT_EQ(diffs[0].read, 7);
  EXPECT_EQ(diffs[1].index, 57u);
  EXPECT_TRUE(CompareBlocks(a, a).empty());
  EXPECT_EQ(DifferencesText(diffs), "byte 2 wrote 00 read 07, byte 57 wrote 00 read 01");
  EXPECT_EQ(DifferencesText({}), "");
}

// Makes three exchanges, one clean, one silent and one cut short, and expects one line for each in
// that order, so failed exchanges are recorded too.
TEST_F(SequenceTest, TraceRecordsEveryExchangeWithItsResult) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char name[] = "/tmp/tunedeck_trace_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed from here; the trace opens the file by that name itself.
  close(fd);
  std::string error;
  std::unique_ptr<TrafficTrace> trace = TrafficTrace::Open(name, error);
  ASSERT_TRUE(trace) << error;
  bus_->SetTrace(trace.get());
  ASSERT_TRUE(DetectId(*bus_));
  device_->InjectFault(Fault(FaultKind::kSilent));
  EXPECT_FALSE(ReadStretch(*bus_, kIdx));
  device_->InjectFault(Fault(FaultKind::kShort));
  EXPECT_FALSE(ReadSpeed(*bus_, kIdx));
  // The trace is destroyed before the file is read. The bus was given a plain pointer to it, so no
  // exchange may follow in this test.
  trace.reset();

  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // Removed before the checks, so a failing one below does not leave the file behind.
  std::remove(name);
  const std::string port = device_->DevicePath();
  ASSERT_EQ(lines.size(), 3u);
  // Date and time with six decimals, then two blanks, which separate all the fields of a line.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}  )");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  }
  // The fields are the port, the bytes sent, the bytes received, the duration and the result. E4
  // after the four echoed bytes is E0 with ID 4 in its low bits.
  EXPECT_TRUE(std::regex_search(
      lines[0], std::regex("  " + port + R"(  E0 00 00 00  E0 00 00 00 E4  \d+ us  ok$)")))
      << lines[0];
  // A silent device still echoes: the line shows the echo and the time-out as a short reply.
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(  A4 01  A4 01  \d+ us  short$)")))
      << lines[1];
  // The answer breaks off after its header 24 and 02: the value byte is missing, and what did
  // arrive is still shown.
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(  A4 02  A4 02 24 02  \d+ us  short$)")))
      << lines[2];
}

// Formats lines without a device. Nothing received is shown as "-", so the field is not simply
// blank.
TEST(TrafficTraceFormat, EmptyReplyAndEchoMismatchStandOut) {
  Transfer t;
  t.result = TransferResult::kTimeout;
  t.micros = 100123;
  // 42 microseconds after the epoch. The pattern starts at the fraction, because the hour before
  // it depends on the local zone.
  const auto at = std::chrono::system_clock::from_time_t(0) + std::chrono::microseconds(42);
  const std::string line = TrafficTrace::FormatLine("/dev/ttyUSB0", Bytes{0xE0, 0, 0, 0}, t, at);
  EXPECT_TRUE(std::regex_search(
      line, std::regex(R"(\.000042  /dev/ttyUSB0  E0 00 00 00  -  100123 us  timeout$)")))
      << line;
  t.result = TransferResult::kEchoMismatch;
  // On an echo mismatch the line shows the bytes that really came back, here 7F where E0 was sent.
  t.received = {0x7F};
  EXPECT_TRUE(TrafficTrace::FormatLine("p", Bytes{0xE0}, t, at)
                  .ends_with("  7F  100123 us  echo mismatch"));
}

// Local time to the microsecond, in the zone TZ names, either side of the epoch.
TEST(LocalTimeText, PlainAndIsoInAnyZone) {
  struct Case {
    const char* zone;
    std::int64_t micros;  // since the epoch
    const char* plain;
    const char* iso;
  };
  // One microsecond before the epoch must step back to second 59 with .999999, not give second 0
  // with a negative fraction. In TZ the sign is reversed: IST-5:30 lies ahead of UTC and prints
  // +05:30, while EST5 lies behind, so 1.5 s after the epoch is 19:00:01.5 on the day before.
  const Case cases[] = {
      {"UTC0", 42, "1970-01-01 00:00:00.000042", "1970-01-01T00:00:00.000042+00:00"},
      {"UTC0", -1, "1969-12-31 23:59:59.999999", "1969-12-31T23:59:59.999999+00:00"},
      {"IST-5:30", 0, "1970-01-01 05:30:00.000000", "1970-01-01T05:30:00.000000+05:30"},
      {"EST5", 1'500'000, "1969-12-31 19:00:01.500000", "1969-12-31T19:00:01.500000-05:00"},
  };
  const char* was = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be good once setenv has
  // changed the variable.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.micros));
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const auto at = std::chrono::system_clock::from_time_t(0) + std::chrono::microseconds(c.micros);
    EXPECT_EQ(LocalTimeText(at), c.plain);
    EXPECT_EQ(LocalTimeText(at, true), c.iso);
  }
  // The zone belongs to the whole process, so the old one is put back, or TZ is removed if it was
  // not set. Otherwise later tests would run in the last case's zone.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace tunedeck
