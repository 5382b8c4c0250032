#include "core/protocol/transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"
#include "support/pty_pair.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kId = 7;
constexpr std::int32_t kIdx = IndexForId(kId);
// The window's time-out is 100 ms; a little more keeps full replies full on a loaded machine.
constexpr std::int32_t kTimeOutMs = 300;
// Late answers come well after the time-out.
constexpr auto kLateBy = 1s;
// A transaction ends by its time-out at the latest; this only catches a hang.
constexpr auto kNoHang = 5s;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The window's port settings on a virtual device of ID 7: 115200 baud, even parity.
class TransactTest : public ::testing::Test {
 protected:
  void Connect(bool pace) {
    DeviceOptions options;
    options.id = kId;
    options.pace = pace;
    options.late_by = kLateBy;
    device_ = std::make_unique<VirtualDevice>(options);
    device_->SetLive(60, 100);
    device_->SetPosition(7500);
    const std::string path = device_->Start();
    comm_ = std::make_unique<TCommX>();
    comm_->SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
    comm_->SetPortNo(1);
    comm_->SetBitRate(115200);
    comm_->SetParityBit(cpbEven);
    comm_->SetFlowCtrl(cfcNone);
    comm_->SetTimeOutReceive(kTimeOutMs);
    comm_->Open();
  }
  void SetUp() override { Connect(true); }
  void TearDown() override {
    if (comm_) {
      comm_->Close();
    }
  }

  // The transaction, and how long it took.
  Reply Run(const Frame& frame, std::int32_t n, Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    Reply r = Transact(*comm_, frame, n);
    if (took) {
      *took = Clock::now() - start;
    }
    return r;
  }

  // Waits (generously) until the port's input queue holds `count` bytes.
  bool QueueHolds(std::int32_t count) {
    const auto deadline = Clock::now() + kLateBy + 5s;
    while (comm_->ReceivedCount() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return comm_->ReceivedCount() == count;
  }

  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<TCommX> comm_;
};

TEST_F(TransactTest, FullReplyIsTheEchoThenTheAnswer) {
  const ParameterBlock block = VirtualDevice::DefaultBlock();
  struct Case {
    Frame frame;
    Bytes answer;
  };
  const Case cases[] = {
      {BlockReadFrame(kIdx), Cat({0x27, 0x00}, Bytes(block.begin(), block.end()))},
      {BlockWriteFrame(kIdx, block), {0x47, 0x00}},
      {StretchReadFrame(kIdx), {0x27, 0x01, 60}},
      {FreeFrame(kIdx), {0x07, 0x3A, 0x4C}},
      {IdReadFrame(), {0xE7}},
      {IdWriteFrame(IndexForId(31)), {0xFF}},  // 0xFF must come through as one byte
  };
  for (const Case& c : cases) {
    const auto kind = ClassifyFrame(c.frame);
    ASSERT_TRUE(kind);
    SCOPED_TRACE(FrameKindName(*kind));
    EXPECT_EQ(Run(c.frame, ReplyLength(*kind)), Cat(c.frame, c.answer));
  }
  EXPECT_EQ(device_->Id(), 31);
  EXPECT_EQ(device_->Log().size(), std::size(cases));
}

TEST_F(TransactTest, OneByteShortGivesAnEmptyReply) {
  device_->InjectFault(Fault(FaultKind::kShort).OnlyFor(FrameKind::kBlockRead));
  Clock::duration took{};
  EXPECT_EQ(Run(BlockReadFrame(kIdx), kBlockReadReplyLength, &took), Reply{});
  EXPECT_LT(took, kNoHang);
  EXPECT_EQ(Run(BlockReadFrame(kIdx), kBlockReadReplyLength).size(), 62u);
}

TEST_F(TransactTest, BytesLeftFromAnEarlierExchangeNeverReachTheNextReply) {
  const Bytes good = Cat(StretchReadFrame(kIdx), {0x27, 0x01, 60});
  // A long answer leaves two bytes behind; a late one lands after its transaction gave up.
  // Either way they wait in the input queue when the next transaction starts.
  device_->InjectFault(Fault(FaultKind::kLong));
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5), good);
  EXPECT_TRUE(QueueHolds(2));
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5), good);

  device_->InjectFault(Fault(FaultKind::kLate));
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5), Reply{});
  EXPECT_TRUE(QueueHolds(3));
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5), good);
}

TEST_F(TransactTest, AReplyThatDoesNotBeginWithTheEchoIsRefused) {
  const Bytes odd = {0x11, 0x22, 0x33, 0x44, 0x55};
  device_->InjectFault(Fault::ExactReply(odd));
  EXPECT_TRUE(Run(SpeedReadFrame(kIdx), 5).empty());
  const Transfer t = TransactDetailed(*comm_, SpeedReadFrame(kIdx), 5);
  EXPECT_EQ(t.result, TransferResult::kOk);  // the next exchange is clean again
  // A right echo with a refusing answer is a reply: the ID write judges its content itself.
  device_->InjectFault(Fault::ExactReply({0xE3, 0x01, 0x01, 0x01, 0xE0}));
  const Reply r = Run(IdWriteFrame(IndexForId(3)), 5);
  EXPECT_EQ(r.size(), 5u);
  EXPECT_FALSE(IdWriteConfirmed(r));
}

struct FaultCase {
  const char* name;
  FaultKind kind;
  bool full;  // a reply of the full length
};

class TransactFaultTest : public TransactTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransactFaultTest, DefinedResultWithinTheTimeOut) {
  const FaultCase& c = GetParam();
  device_->InjectFault(Fault(c.kind));
  const Frame frame = BlockReadFrame(kIdx);
  Clock::duration took{};
  const Reply r = Run(frame, kBlockReadReplyLength, &took);
  EXPECT_LT(took, kNoHang);
  if (c.full) {
    ASSERT_EQ(r.size(), 62u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 2), frame);
  } else {
    EXPECT_EQ(r, Reply{});
  }
  if (c.kind != FaultKind::kHangup) {
    std::this_thread::sleep_for(c.kind == FaultKind::kLate ? kLateBy + 200ms : 20ms);
    EXPECT_EQ(ReplyBlock(Run(frame, kBlockReadReplyLength)), VirtualDevice::DefaultBlock());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransactFaultTest,
                         ::testing::Values(FaultCase{"Silent", FaultKind::kSilent, false},
                                           FaultCase{"Short", FaultKind::kShort, false},
                                           FaultCase{"Long", FaultKind::kLong, true},
                                           FaultCase{"Garbage", FaultKind::kGarbage, true},
                                           FaultCase{"Late", FaultKind::kLate, false},
                                           FaultCase{"Hangup", FaultKind::kHangup, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransactTest, LengthsOutsideTheBufferSendNothing) {
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 0), Reply{});
  EXPECT_EQ(Run(StretchReadFrame(kIdx), kMaxReplyLength + 1), Reply{});
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(device_->Log().empty());
}

TEST_F(TransactTest, ClosedPortGivesAnEmptyReplyAtOnce) {
  comm_->Close();
  Clock::duration took{};
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5, &took), Reply{});
  EXPECT_LT(took, kNoHang);
}

// The echo of an instant device can be queued before the read starts; the transaction must
// still collect the whole reply. On a real line that happens now and then; here it happens on
// every exchange: the component below holds each send until its echo is back in the input
// queue, and the far end sends the answer only once the owner thread waits in the component
// (the only place it handles messages).
class EchoFirstCommX : public TCommX {
 public:
  bool WriteBuffer(const void* bytes, std::int32_t count) override {
    const bool queued = TCommX::WriteBuffer(bytes, count);
    const auto deadline = Clock::now() + kNoHang;
    while (ReceivedCount() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    echo_first = ReceivedCount() >= count;
    return queued;
  }
  bool echo_first = false;
};

TEST_F(TransactTest, InstantDeviceStillGivesFullReplies) {
  comm_->Close();
  testing::PtyPair line;
  EchoFirstCommX comm;
  comm.SetPortResolver([&](std::int32_t) { return std::optional<std::string>(line.Path()); });
  comm.SetBitRate(115200);
  comm.SetParityBit(cpbEven);
  comm.SetFlowCtrl(cfcNone);
  comm.SetTimeOutReceive(kTimeOutMs);
  comm.Open();

  const ParameterBlock block = VirtualDevice::DefaultBlock();
  struct Case {
    Frame frame;
    Bytes answer;
  };
  const Case cases[] = {
      {BlockReadFrame(kIdx), Cat({0x27, 0x00}, Bytes(block.begin(), block.end()))},
      {FreeFrame(kIdx), {0x07, 0x3A, 0x4C}},
  };
  for (const Case& c : cases) {
    const std::string frame(c.frame.begin(), c.frame.end());
    std::thread device([&] {
      if (line.Receive(frame.size(), kNoHang) != frame) {
        return;
      }
      line.Send(frame);  // the echo, at once
      if (comm.Hook().SendAndWait([] {})) {
        line.Send(std::string(c.answer.begin(), c.answer.end()));
      }
    });
    const Reply r =
        Transact(comm, c.frame, static_cast<std::int32_t>(frame.size() + c.answer.size()));
    // A transaction that never waited leaves the far end waiting for it: release it.
    comm.Hook().Cancel();
    device.join();
    comm.Hook().Resume();
    EXPECT_TRUE(comm.echo_first);
    EXPECT_EQ(r, Cat(c.frame, c.answer));
  }
  comm.Close();
}

}  // namespace
}  // namespace tunedeck
