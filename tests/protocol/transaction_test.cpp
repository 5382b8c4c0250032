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
  // The line is taken at `bit_rate` while the device sends at 115200 as always: a slow rate
  // only lengthens the quiet wait (two character times), so a test that relies on it does not
  // hang on how the machine schedules the device's bytes.
  void Connect(bool pace, std::int32_t bit_rate = 115200) {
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
    comm_->SetBitRate(bit_rate);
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
    // Back to back on a clean line: nothing to drop, nothing lost.
    const Transfer t = TransactDetailed(*comm_, c.frame, ReplyLength(*kind));
    EXPECT_EQ(t.result, TransferResult::kOk);
    EXPECT_EQ(t.reply, Cat(c.frame, c.answer));
    EXPECT_EQ(t.discarded, 0u);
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

// The next exchange starts right behind one whose answer is still arriving. The purge finds
// nothing yet; the bytes must be dropped before the frame goes out, not taken as its reply.
TEST_F(TransactTest, BytesStillInFlightAreDroppedBeforeTheNextFrame) {
  const Frame frame = StretchReadFrame(kIdx);
  const Bytes good = Cat(frame, {0x27, 0x01, 60});
  struct Case {
    const char* name;
    Fault fault;
    std::size_t stray;
  };
  const Case cases[] = {
      // Two bytes more than asked: "7E 7E A1 01 21" was once taken as the second reply.
      {"long", Fault(FaultKind::kLong), 2},
      // A device that goes on talking for a good while after its answer.
      {"chatter", Fault::ExactReply(Cat(good, Bytes(40, 0x55))), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm_->Close();
    Connect(true, 1200);
    device_->InjectFault(c.fault.OnlyFor(FrameKind::kStretchRead));
    EXPECT_EQ(Run(frame, 5), good);
    const Transfer t = TransactDetailed(*comm_, frame, 5);
    EXPECT_EQ(t.result, TransferResult::kOk);
    EXPECT_EQ(t.reply, good);
    EXPECT_EQ(t.discarded, c.stray);
  }
}

// A late answer lands after its exchange gave up; the ID read after it gets its own answer,
// and the late bytes are counted and dropped.
TEST_F(TransactTest, IdReadAfterALateAnswerGetsItsOwnReply) {
  const Bytes id_reply = Cat(IdReadFrame(), {0xE7});
  device_->InjectFault(Fault(FaultKind::kLate).OnlyFor(FrameKind::kStretchRead));
  EXPECT_EQ(Run(StretchReadFrame(kIdx), 5), Reply{});
  ASSERT_TRUE(QueueHolds(3));
  const Transfer t = TransactDetailed(*comm_, IdReadFrame(), kIdReadReplyLength);
  EXPECT_EQ(t.result, TransferResult::kOk);
  EXPECT_EQ(t.reply, id_reply);
  EXPECT_EQ(t.discarded, 3u);
}

// A device that never falls quiet: the wait gives up at the time-out, the frame goes out, and
// the chatter in front of the echo fails the exchange instead of becoming its reply.
TEST_F(TransactTest, QuietWaitEndsAtTheTimeOut) {
  const Frame frame = StretchReadFrame(kIdx);
  // About 0.6 s of bytes at the line's rate, twice the receive time-out.
  device_->InjectFault(Fault::ExactReply(Cat(Cat(frame, {0x27, 0x01, 60}), Bytes(6000, 0x55)))
                           .OnlyFor(FrameKind::kStretchRead));
  EXPECT_EQ(Run(frame, 5).size(), 5u);
  const Transfer t = TransactDetailed(*comm_, frame, 5);
  EXPECT_EQ(t.result, TransferResult::kEchoMismatch);
  EXPECT_TRUE(t.reply.empty());
  EXPECT_GT(t.discarded, 0u);
  EXPECT_LT(std::chrono::microseconds(t.micros), kNoHang);
}

// A reply whose echo is wrong anywhere fails as a short one does: nothing of it is handed on.
TEST_F(TransactTest, WrongEchoFailsLikeAShortReply) {
  const Frame frame = SpeedReadFrame(kIdx);
  const Bytes answer = {0x27, 0x02, 100};
  struct Case {
    const char* name;
    Bytes reply;
    TransferResult result;
  };
  const Case cases[] = {
      {"first byte", Cat({0x00, frame[1]}, answer), TransferResult::kEchoMismatch},
      {"last echo byte", Cat({frame[0], 0x7E}, answer), TransferResult::kEchoMismatch},
      {"a stray byte in front", Cat(Cat({0x7E}, frame), {0x27, 0x02}),
       TransferResult::kEchoMismatch},
      {"echo only", frame, TransferResult::kShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->InjectFault(Fault::ExactReply(c.reply));
    const Transfer t = TransactDetailed(*comm_, frame, 5);
    EXPECT_EQ(t.result, c.result);
    EXPECT_FALSE(t.Ok());
    EXPECT_TRUE(t.reply.empty());
    EXPECT_EQ(t.received, c.reply);
  }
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
