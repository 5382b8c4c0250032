// The sound block read, the ending of every block write, the count of line errors, and the
// census before an ID write, against the virtual device through the real serial component.
#include "core/device/block_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/device/lone_servo.h"
#include "core/device/traffic_trace.h"
#include "core/doctor/diagnosis.h"
#include "core/protocol/parameter_block.h"
#include "core/serial/comm_x.h"
#include "core/serial/recording_line.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kId = 4;
constexpr std::int32_t kIdx = IndexForId(kId);

// The bus on a chain of virtual servos, its line wrapped by the recording line, whose counters
// the tests move on a chosen exchange.
class BlockIoTest : public ::testing::Test {
 protected:
  void Connect(std::vector<std::int32_t> ids) {
    DeviceOptions options;
    options.ids = std::move(ids);
    options.chain = options.ids.size() > 1;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    const std::string path = device_->Start();
    comm_ = std::make_unique<TCommX>();
    comm_->SetLineFactory(RecordingLineFactory(recorder_));
    comm_->SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
    SetBusLine(*comm_, 100);
    comm_->SetSettlePauses(false);
    comm_->Open();
    bus_ = std::make_unique<DeviceBus>(*comm_, path);
    bus_->SetSleeper([](std::chrono::milliseconds) {});
  }
  void SetUp() override { Connect({kId}); }
  void TearDown() override {
    bus_.reset();
    comm_->Close();
    device_->Stop();
  }
  std::size_t Count(FrameKind kind) const {
    std::size_t n = 0;
    for (const FrameLogEntry& e : device_->Log()) {
      n += ClassifyFrame(e.bytes) == kind;
    }
    return n;
  }
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    for (const ServoState& s : device_->Servos()) {
      ids.push_back(s.id);
    }
    return ids;
  }

  std::shared_ptr<LineRecorder> recorder_ = std::make_shared<LineRecorder>();
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<TCommX> comm_;
  std::unique_ptr<DeviceBus> bus_;
};

struct ReadCase {
  const char* name;
  const char* fault;  // on block reads; empty: a clean line
  BlockReadResult result;
  std::int32_t reads;
};

class SoundReadTest : public BlockIoTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SoundReadTest, TwoReadsInARowThatAgreeOrNothing) {
  const ReadCase& c = GetParam();
  if (*c.fault != '\0') {
    device_->InjectFault(ParseFault(c.fault)->OnlyFor(FrameKind::kBlockRead));
  }
  const SoundBlockRead read = ReadSoundBlock(*bus_, kIdx);
  EXPECT_EQ(read.result, c.result);
  EXPECT_EQ(read.reads, c.reads);
  EXPECT_EQ(Count(FrameKind::kBlockRead), static_cast<std::size_t>(c.reads));
  if (read.Ok()) {
    EXPECT_EQ(read.block, VirtualDevice::DefaultBlock());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SoundReadTest,
    ::testing::Values(ReadCase{"Clean", "", BlockReadResult::kSound, 2},
                      // One spoilt read: the two after it agree.
                      ReadCase{"DigitsOnce", "digits:1", BlockReadResult::kSound, 3},
                      ReadCase{"GarbageOnce", "garbage:1", BlockReadResult::kSound, 3},
                      ReadCase{"TrailingOnce", "long:1", BlockReadResult::kSound, 3},
                      ReadCase{"CollideOnce", "collide:1", BlockReadResult::kSound, 3},
                      ReadCase{"ShortOnce", "short:1", BlockReadResult::kSound, 3},
                      ReadCase{"DigitsAlways", "digits", BlockReadResult::kUnstable, 4},
                      ReadCase{"TrailingAlways", "long", BlockReadResult::kUnstable, 4},
                      // Nobody answers at all: no time-outs spent asking again.
                      ReadCase{"Silent", "silent", BlockReadResult::kNoAnswer, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockIoTest, ALineErrorMakesAnExchangeUncleanAndTheTraceSaysSo) {
  const std::string trace_path = ::testing::TempDir() + "block_io_trace.txt";
  std::remove(trace_path.c_str());
  std::string error;
  const std::unique_ptr<TrafficTrace> trace = TrafficTrace::Open(trace_path, error);
  ASSERT_TRUE(trace) << error;
  bus_->SetTrace(trace.get());

  // Parity on the first read's exchange: whole and right, but not to be trusted.
  recorder_->InjectErrorsOnWrite(1, kErrParity);
  const Transfer spoilt = bus_->Exchange(BlockReadFrame(kIdx), kBlockReadReplyLength);
  EXPECT_TRUE(spoilt.Ok());
  EXPECT_FALSE(spoilt.Clean());
  const Transfer next = bus_->Exchange(BlockReadFrame(kIdx), kBlockReadReplyLength);
  EXPECT_TRUE(next.Clean());
  // The doctor names it.
  const std::optional<Finding> finding =
      ExchangeFinding("block read", BlockReadFrame(kIdx), kBlockReadReplyLength, spoilt);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->code, FindingCode::kLineErrors);
  EXPECT_EQ(finding->cause,
            "line errors (parity/framing) during the exchange: wrong line settings, a long or "
            "unshielded cable, or noise");
  EXPECT_FALSE(ExchangeFinding("block read", BlockReadFrame(kIdx), kBlockReadReplyLength, next));

  // In a sound read it costs one read more; on every read, the read is unstable.
  recorder_->InjectErrorsOnWrite(1, kErrFrame);
  EXPECT_EQ(ReadSoundBlock(*bus_, kIdx).reads, 3);
  bus_->SetAround([this](const Frame&, const std::function<void()>& exchange) {
    recorder_->InjectErrorsOnWrite(1, kErrParity);
    exchange();
  });
  EXPECT_EQ(ReadSoundBlock(*bus_, kIdx).result, BlockReadResult::kUnstable);
  bus_->SetAround(nullptr);

  bus_->SetTrace(nullptr);
  std::FILE* f = std::fopen(trace_path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[1024];
  std::vector<std::string> lines;
  while (std::fgets(line, sizeof line, f)) {
    lines.emplace_back(line);
  }
  std::fclose(f);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ok (line errors)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("line errors"), std::string::npos) << lines[1];
}

struct EndCase {
  const char* name;
  const char* fault;  // on the block write
  WriteEnd end;
  bool holds_written;
};

class WriteEndTest : public BlockIoTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WriteEndTest, VerifiedOrResolvedByTheReadBack) {
  const EndCase& c = GetParam();
  if (*c.fault != '\0') {
    device_->InjectFault(ParseFault(c.fault)->OnlyFor(FrameKind::kBlockWrite));
  }
  const RmwOutcome rmw = ReadModifyWrite(
      *bus_, kIdx, [](ParameterBlock& b) { SetBlockOffset(b, 150); }, nullptr, "test", true);
  ASSERT_NE(rmw.result, RmwResult::kReadFailed);
  const BlockWriteEnding end = EndBlockWrite(*bus_, kIdx, rmw, true, 0ms, 200ms);
  EXPECT_EQ(end.end, c.end) << WriteEndName(end.end);
  EXPECT_EQ(end.Ok(), c.holds_written);
  EXPECT_EQ(device_->Block() == rmw.written, c.holds_written);
  if (c.end == WriteEnd::kVerifyFailed) {
    // 150 over 170: both offset digits.
    ASSERT_EQ(end.differences.size(), 2u);
    EXPECT_EQ(end.differences[0].index, block::kOffset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteEndTest,
    ::testing::Values(EndCase{"Clean", "", WriteEnd::kVerified, true},
                      EndCase{"Lost", "lost:1", WriteEnd::kWrittenLost, true},
                      EndCase{"Late", "late:1", WriteEnd::kWrittenLost, true},
                      EndCase{"Silent", "silent:1", WriteEnd::kNotWritten, false},
                      EndCase{"NoStore", "nostore:1", WriteEnd::kVerifyFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write the device stores only in part is no verdict yet: written once more, then judged.
TEST_F(BlockIoTest, AMixedBlockIsWrittenOnceMoreBeforeItIsJudged) {
  struct Case {
    const char* fault;  // on block writes
    WriteEnd end;
    bool holds_written;
  };
  for (const Case& c : {Case{"halfstore:1", WriteEnd::kVerified, true},
                        Case{"halfstore", WriteEnd::kVerifyFailed, false}}) {
    SCOPED_TRACE(c.fault);
    device_->SetBlock(VirtualDevice::DefaultBlock());
    device_->ClearFaults();
    device_->ClearLog();
    device_->InjectFault(*ParseFault(c.fault));
    // Every byte changes, in both halves of the block.
    const RmwOutcome rmw = ReadModifyWrite(
        *bus_, kIdx,
        [](ParameterBlock& b) {
          for (std::uint8_t& byte : b) {
            byte = static_cast<std::uint8_t>((byte + 3) & 0x0F);
          }
        },
        nullptr, "test", true);
    ASSERT_EQ(rmw.result, RmwResult::kOk);
    const BlockWriteEnding end = EndBlockWrite(*bus_, kIdx, rmw, true, 0ms, 200ms);
    EXPECT_TRUE(end.rewritten);
    EXPECT_EQ(end.end, c.end) << WriteEndName(end.end);
    EXPECT_EQ(end.Ok(), c.holds_written);
    EXPECT_EQ(device_->Block() == rmw.written, c.holds_written);
    EXPECT_EQ(Count(FrameKind::kBlockWrite), 2u);
    if (!c.holds_written) {
      // What the servo holds is what the verdict names: the second half as it was.
      ASSERT_TRUE(end.back);
      EXPECT_EQ(*end.back, device_->Block());
      EXPECT_EQ(end.differences.size(), kBlockSize - kBlockSize / 2);
    }
  }
  // A write not stored at all leaves the old block: no mixed block, no second write.
  device_->SetBlock(VirtualDevice::DefaultBlock());
  device_->ClearFaults();
  device_->ClearLog();
  device_->InjectFault(*ParseFault("nostore:1"));
  const RmwOutcome rmw = ReadModifyWrite(
      *bus_, kIdx, [](ParameterBlock& b) { SetBlockOffset(b, 150); }, nullptr, "test", true);
  const BlockWriteEnding end = EndBlockWrite(*bus_, kIdx, rmw, true, 0ms, 200ms);
  EXPECT_FALSE(end.rewritten);
  EXPECT_EQ(end.end, WriteEnd::kVerifyFailed);
  EXPECT_EQ(Count(FrameKind::kBlockWrite), 1u);
}

TEST_F(BlockIoTest, TheCensusCountsEveryServoAndAsksASilentIdTwice) {
  Connect({1, 4, 9});
  // Servo 4's first answer is lost: asked again, it answers.
  device_->InjectFault(*ParseFault("lost:1@4"));
  const LoneServo several = FindLoneServo(*bus_);
  EXPECT_EQ(several.check, LoneCheck::kSeveral);
  EXPECT_EQ(several.census.ids, (std::vector<std::int32_t>{1, 4, 9}));
  EXPECT_EQ(several.Problem(), "3 servos answer (1, 4, 9): connect the servo to renumber alone");
  EXPECT_EQ(Count(FrameKind::kIdWrite), 0u);

  // Two on one ID: one ID answers, a byte behind itself. (A generous wait: the twin's byte
  // must not be taken for a late answer on a loaded machine.)
  ASSERT_TRUE(device_->DetachId(1));
  ASSERT_TRUE(device_->DetachId(9));
  ASSERT_TRUE(device_->SetTwin(4));
  EXPECT_EQ(FindLoneServo(*bus_, 100ms).check, LoneCheck::kSeveral);
}

TEST_F(BlockIoTest, AnIdIsAskedAgainAfterSilenceOrALineError) {
  const std::chrono::microseconds wait = AnswerWaitFor(*bus_, bus_->Port());
  const IdAsk clean = AskId(*bus_, kId, wait);
  EXPECT_TRUE(clean.Answered());
  EXPECT_EQ(clean.asks, 1);

  recorder_->InjectErrorsOnWrite(1, kErrParity);
  const IdAsk noisy = AskId(*bus_, kId, wait);
  EXPECT_EQ(noisy.asks, 2);
  EXPECT_TRUE(noisy.Answered());
  EXPECT_FALSE(noisy.code) << FindingCodeName(*noisy.code);

  device_->InjectFault(Fault(FaultKind::kLost).OnlyFor(FrameKind::kStretchRead));
  const IdAsk lost = AskId(*bus_, kId, wait);
  EXPECT_EQ(lost.asks, 2);
  EXPECT_TRUE(lost.Answered());

  const IdAsk absent = AskId(*bus_, 20, wait);
  EXPECT_EQ(absent.asks, 2);
  EXPECT_FALSE(absent.Answered());
}

TEST_F(BlockIoTest, AnIdWriteIsConfirmedByTheBusOrSaysWhatTheServoHolds) {
  Connect({2});
  ASSERT_TRUE(FindLoneServo(*bus_).Ok());
  device_->InjectFault(Fault(FaultKind::kLost).OnlyFor(FrameKind::kIdWrite));
  const ConfirmedIdWrite lost = WriteIdConfirmed(*bus_, 2, 7);
  EXPECT_TRUE(lost.Ok());
  EXPECT_TRUE(lost.AnswerLost());
  EXPECT_EQ(lost.Holds(2, 7), "the servo now holds ID 7");
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{7}));

  device_->InjectFault(Fault(FaultKind::kSilent).OnlyFor(FrameKind::kIdWrite));
  const ConfirmedIdWrite silent = WriteIdConfirmed(*bus_, 7, 3);
  EXPECT_FALSE(silent.Ok());
  EXPECT_EQ(silent.end, IdWriteEnd::kStillOld);
  EXPECT_EQ(silent.Holds(7, 3), "still ID 7");
}

}  // namespace
}  // namespace tunedeck
