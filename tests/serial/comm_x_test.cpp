// TCommX against a pseudo-terminal whose far end the test plays, with a recording line where the
// pseudo-terminal cannot show a thing (modem lines, purges, the chunks written).
#include "core/serial/comm_x.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include "core/serial/recording_line.h"
#include "support/pty_pair.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kAlreadyOpen[] = "ポートは、すでにオープンされています";
constexpr char kCannotOpen[] = "ポートをオープンできませんでした";
constexpr char kBitRateFailed[] = "通信速度の設定でエラーが発生しました";
constexpr char kXonFailed[] = "Ｘｏｎ文字の設定でエラーが発生しました";
constexpr char kBuffersFailed[] = "通信用ポートのバッファを準備できませんでした";
constexpr std::uint32_t kClosedHandle = 0xFFFFFFFFu;

// The owner-thread hook, noting which thread queued each call.
class TestHook : public QueueOwnerHook {
 public:
  bool WaitQueuedBy(std::thread::id id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::find(senders_.begin(), senders_.end(), id) != senders_.end();
    });
  }
  std::size_t Queued() {
    std::lock_guard lock(mutex_);
    return senders_.size();
  }
  bool WaitQueued(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return senders_.size() >= count; });
  }

 protected:
  void OnCallQueued() override {
    std::lock_guard lock(mutex_);
    senders_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> senders_;
};

// Expects `f` to raise ECommError with `message`.
template <typename F>
void ExpectCommError(F f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no ECommError, expected " << message;
  } catch (const ECommError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

class CommXTest : public ::testing::Test {
 protected:
  CommXTest() {
    ports_[1] = pty_.Path();
    comm_.SetPortResolver([this](std::int32_t n) -> std::optional<std::string> {
      auto it = ports_.find(n);
      if (it == ports_.end())
        return std::nullopt;
      return it->second;
    });
    comm_.SetLineFactory(RecordingLineFactory(recorder_));
  }

  // Pumps the owner thread's messages until `done` or a generous time-out.
  template <typename Done>
  bool PumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      comm_.Hook().ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Queues `call` for the owner thread from a helper thread, and returns once it is queued: it
  // then runs at the owner's next pump (inside a wait of the component).
  std::thread OnOwner(std::function<void()> call) {
    std::thread sender([this, call = std::move(call)] { hook_->SendAndWait(call); });
    EXPECT_TRUE(hook_->WaitQueuedBy(sender.get_id(), 5s));
    return sender;
  }

  // Joins a sender of OnOwner. Should the component never have handled its messages, the call
  // still waits in the hook: it is cancelled, so the test fails on its own checks instead of
  // hanging here.
  void Join(std::thread& sender) {
    hook_->Cancel();
    sender.join();
    hook_->Resume();
  }

  // Runs `f` on this (the owner) thread. Should it still run after a generous time-out, every
  // worker waiting for this thread is released, which ends a wait on them; true then.
  template <typename F>
  bool NeededRescue(F f) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, rescued = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!finished.wait_for(lock, 5s, [&] { return done; })) {
        rescued = true;
        hook_->Cancel();
      }
    });
    f();
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    watchdog.join();
    if (rescued)
      hook_->Resume();
    return rescued;
  }

  std::vector<std::string> Entries(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const auto& e : recorder_->Log()) {
      for (const char* p : prefixes) {
        if (e.rfind(p, 0) == 0)
          out.push_back(e);
      }
    }
    return out;
  }

  testing::PtyPair pty_;
  std::map<std::int32_t, std::string> ports_;
  std::shared_ptr<LineRecorder> recorder_ = std::make_shared<LineRecorder>();
  std::shared_ptr<TestHook> hook_ = std::make_shared<TestHook>();
  TCommX comm_{hook_};
};

TEST_F(CommXTest, ClosedComponentDoesNothingAndReportsFailure) {
  char buf[4];
  EXPECT_EQ(comm_.Handle(), kClosedHandle);
  EXPECT_FALSE(comm_.WriteBuffer("ab", 2));
  EXPECT_TRUE(comm_.WriteBuffer("ab", 0));
  EXPECT_TRUE(comm_.SendText(""));
  EXPECT_FALSE(comm_.SendText("ab"));
  EXPECT_EQ(comm_.ReadBuffer(buf, 4), -1);
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 10ms), -1);
  EXPECT_EQ(comm_.ReceivedCount(), 0);
  comm_.PurgeTransmit();
  comm_.PurgeReceive();
  comm_.SetRts(true);
  comm_.Close();
  EXPECT_TRUE(recorder_->Log().empty());  // no line was ever made
}

TEST_F(CommXTest, OpenTwiceRaisesAndLeavesThePortAsItWas) {
  comm_.Open();
  const auto handle = comm_.Handle();
  EXPECT_NE(handle, kClosedHandle);
  ExpectCommError([&] { comm_.Open(); }, kAlreadyOpen);
  EXPECT_TRUE(comm_.IsOpen());
  EXPECT_EQ(comm_.Handle(), handle);
  EXPECT_TRUE(comm_.SendText("still"));
  EXPECT_EQ(pty_.Receive(5, 5s), "still");
}

TEST_F(CommXTest, MissingPortRaisesWithoutTouchingAnyLine) {
  comm_.SetPortNo(7);  // resolves to nothing
  ExpectCommError([&] { comm_.Open(); }, kCannotOpen);
  EXPECT_TRUE(recorder_->Log().empty());

  ports_[8] = "/dev/no-such-serial-port";
  comm_.SetPortNo(8);
  ExpectCommError([&] { comm_.Open(); }, kCannotOpen);
  // No Close ran: no modem line, no purge.
  EXPECT_THAT(recorder_->Log(), ElementsAre("open failed"));
  EXPECT_EQ(comm_.Handle(), kClosedHandle);
  EXPECT_FALSE(comm_.IsOpen());
}

TEST_F(CommXTest, SecondProgramCannotOpenAnOpenPort) {
  comm_.Open();
  TCommX other;
  other.SetPortResolver([this](std::int32_t) { return pty_.Path(); });
  ExpectCommError([&] { other.Open(); }, kCannotOpen);
  EXPECT_FALSE(other.IsOpen());
  comm_.Close();
  other.Open();  // free again
  EXPECT_TRUE(other.IsOpen());
}

TEST_F(CommXTest, SettingsWrittenWhileClosedReachThePortAtOpen) {
  comm_.SetBitRate(115200);
  comm_.SetParityBit(cpbEven);
  comm_.SetStopBit(csb2);
  comm_.SetFlowCtrl(cfcNone);
  comm_.SetBufLenReceive(400);
  comm_.SetXonChar(0x21);
  comm_.SetXoffChar(0x23);
  EXPECT_TRUE(recorder_->Log().empty());
  comm_.Open();

  // Each line setting applied on its own, the time-outs between flow control and XON.
  EXPECT_THAT(Entries({"settings", "timeouts"}),
              ElementsAre("settings", "settings", "settings", "settings", "settings", "timeouts",
                          "settings", "settings"));
  TCommDcb expected = comm_.Dcb();
  expected.BaudRate = 115200;
  expected.ByteSize = 8;
  expected.Parity = 2;
  expected.StopBits = 2;
  expected.Flags = 0x1013;
  expected.XonLim = expected.XoffLim = 100;
  expected.XonChar = 0x21;
  expected.XoffChar = 0x23;
  EXPECT_EQ(comm_.Dcb(), expected);
  EXPECT_EQ(recorder_->LastSettings(), expected);
  EXPECT_EQ(comm_.CharTime(), 1);

  // What the terminal really got (a pseudo-terminal keeps the rate but not the parity).
  termios t{};
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B115200));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// A pseudo-terminal keeps PARODD, CSTOPB and CRTSCTS (not PARENB): what the far end sees of
// them is what a real adapter would be set to.
struct FarEndRow {
  const char* name;
  TCommParityBits parity;
  TCommStopBits stop;
  TCommFlowCtrls flow;
  bool parodd, cstopb, crtscts;
};

void PrintTo(const FarEndRow& r, std::ostream* os) {
  *os << r.name;
}

class CommXFarEndTest : public CommXTest, public ::testing::WithParamInterface<FarEndRow> {};

TEST_P(CommXFarEndTest, TheTerminalGetsTheParityStopBitsAndHandshakeAsked) {
  const FarEndRow& row = GetParam();
  comm_.SetBitRate(115200);
  comm_.SetParityBit(row.parity);
  comm_.SetStopBit(row.stop);
  comm_.SetFlowCtrl(row.flow);
  comm_.Open();
  termios t{};
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &t), 0);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, row.parodd);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.cstopb);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.crtscts);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommXFarEndTest,
    ::testing::Values(FarEndRow{"Bus8E1", cpbEven, csb1, cfcNone, false, false, false},
                      FarEndRow{"OddTwoStopRtsCts", cpbOdd, csb2, cfcRtsCts, true, true, true},
                      FarEndRow{"EvenTwoStopXonXoff", cpbEven, csb2, cfcXonXoff, false, true,
                                false},
                      FarEndRow{"HalfHigh", cpbEven, csb1, cfcHalfHigh, false, false, false},
                      FarEndRow{"DtrDsr", cpbOdd, csb1, cfcDtrDsr, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommXTest, PortNoWrittenWhileOpenReopensOnTheNewNumber) {
  testing::PtyPair second;
  ports_[2] = second.Path();
  comm_.Open();
  comm_.SetPortNo(2);
  EXPECT_TRUE(comm_.IsOpen());
  EXPECT_TRUE(comm_.SendText("two"));
  EXPECT_EQ(second.Receive(3, 5s), "two");
  TCommX other;  // the first port was given up
  other.SetPortResolver([this](std::int32_t) { return pty_.Path(); });
  other.Open();
}

TEST_F(CommXTest, FailedSettingAtOpenClosesThePortAgain) {
  comm_.SetBitRate(12345);  // no such rate: stored without complaint while closed
  ExpectCommError([&] { comm_.Open(); }, kBitRateFailed);
  EXPECT_FALSE(comm_.IsOpen());
  EXPECT_EQ(comm_.Handle(), kClosedHandle);
  EXPECT_THAT(recorder_->Log(), ElementsAre("open", "queues", "purge out", "purge in", "settings",
                                            "dtr 0", "rts 0", "purge out", "purge in", "close"));
  comm_.SetBitRate(9600);
  comm_.Open();
}

// A setter on an open port applies at once; one that fails keeps its value (and the record).
TEST_F(CommXTest, SettersWhileOpenApplyAtOnceAndKeepTheirValueWhenRejected) {
  comm_.Open();
  EXPECT_EQ(comm_.CharTime(), 2);  // 9600
  comm_.SetBitRate(115200);
  EXPECT_EQ(comm_.CharTime(), 1);
  ExpectCommError([&] { comm_.SetBitRate(12345); }, kBitRateFailed);
  EXPECT_EQ(comm_.BitRate(), 12345);
  EXPECT_EQ(comm_.Dcb().BaudRate, 12345u);
  EXPECT_EQ(comm_.CharTime(), 1);  // not the 12345 baud one

  ExpectCommError([&] { comm_.SetXonChar(comm_.XoffChar()); }, kXonFailed);
  EXPECT_EQ(comm_.Dcb().XonChar, comm_.XoffChar());
  ExpectCommError([&] { comm_.SetBufLenTrans(-1); }, kBuffersFailed);
  EXPECT_EQ(comm_.BufLenTrans(), -1);
  EXPECT_TRUE(comm_.IsOpen());
  EXPECT_TRUE(comm_.SendText("ok"));  // a chunk is at least one byte
  EXPECT_EQ(pty_.Receive(2, 5s), "ok");
}

TEST_F(CommXTest, CloseDropsDtrThenRtsBeforeAnyPurge) {
  comm_.Open();
  recorder_->ClearLog();
  comm_.Close();
  EXPECT_THAT(recorder_->Log(), ElementsAre("dtr 0", "rts 0", "purge out", "purge in", "close"));
  EXPECT_EQ(comm_.Handle(), kClosedHandle);
  comm_.Close();  // nothing more
  EXPECT_EQ(recorder_->Log().size(), 5u);
}

TEST_F(CommXTest, WriteBufferQueuesChunksOfBufLenTransInOrder) {
  comm_.SetBufLenTrans(100);
  comm_.Open();
  std::string data(250, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i);
  recorder_->ClearLog();
  EXPECT_TRUE(comm_.WriteBuffer(data.data(), 250));
  EXPECT_EQ(pty_.Receive(250, 5s), data);
  EXPECT_THAT(Entries({"write"}), ElementsAre("write 100", "write 100", "write 50"));
}

TEST_F(CommXTest, ThirtyThirdBufferWaitsForOneOfTheQueuedAndKeepsMessagesMoving) {
  comm_.SetBufLenTrans(1);
  comm_.Open();
  recorder_->HoldWrites(true);  // the transmit thread sticks in its first write
  std::atomic<bool> returned{false}, pumped{false}, released{false};
  std::thread far([&] {
    if (recorder_->WaitFor("write 1", 5s)) {
      // Reaches the owner thread only if the waiting WriteBuffer handles its messages.
      std::thread sender([&] {
        hook_->SendAndWait([&] { pumped = true; });
        EXPECT_FALSE(returned);
      });
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!pumped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      if (!pumped)
        hook_->Cancel();  // a WriteBuffer that never pumps fails the test, not hangs it
      sender.join();
    }
    released = true;
    recorder_->HoldWrites(false);
  });
  const std::string data = "0123456789abcdefghijklmnopqrstuvw";  // 33 bytes
  EXPECT_TRUE(comm_.WriteBuffer(data.data(), 33));
  returned = true;
  far.join();
  hook_->Resume();
  EXPECT_TRUE(pumped);
  EXPECT_TRUE(released);
  EXPECT_EQ(pty_.Receive(33, 5s), data);
}

TEST_F(CommXTest, ReadBufferReadRules) {
  comm_.SetTimeOutReceive(200);
  comm_.Open();
  char buf[8] = {};

  // Bytes already waiting: at once, up to the count.
  ASSERT_TRUE(pty_.Send("xyz"));
  ASSERT_TRUE(PumpUntil([&] { return comm_.ReceivedCount() == 3; }));
  EXPECT_EQ(comm_.ReadBuffer(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_EQ(comm_.ReadBuffer(buf, 8), 1);
  EXPECT_EQ(buf[0], 'z');

  // Queue empty: waits for the whole count...
  std::thread sender = OnOwner([&] { pty_.Send("abcde"); });
  EXPECT_EQ(comm_.ReadBuffer(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  Join(sender);

  // ...or the time-out, with what came so far.
  sender = OnOwner([&] { pty_.Send("fg"); });
  EXPECT_EQ(comm_.ReadBuffer(buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "fg");
  Join(sender);
  EXPECT_EQ(comm_.ReadBuffer(buf, 5), 0);
}

TEST_F(CommXTest, WithoutSettlePausesTheLineStillWorksAcrossCloseAndOpen) {
  comm_.SetSettlePauses(false);
  for (int round = 0; round < 2; ++round) {
    comm_.Open();
    ASSERT_TRUE(comm_.SendText("ping"));
    EXPECT_EQ(pty_.Receive(4, 2s), "ping");
    ASSERT_TRUE(pty_.Send("pong"));
    char buf[4] = {};
    EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 2s), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    comm_.Close();
    EXPECT_FALSE(comm_.IsOpen());
  }
}

// The number of threads this process runs.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST_F(CommXTest, DirectModeWritesAndWaitsOnTheCallingThreadAlone) {
  const std::size_t threads = ThreadCount();
  comm_.SetSettlePauses(false);
  comm_.SetDirect(true);
  comm_.Open();
  EXPECT_EQ(ThreadCount(), threads);
  ASSERT_TRUE(comm_.SendText("ping"));
  EXPECT_EQ(pty_.Receive(4, 2s), "ping");
  // A reply that comes while the read waits ends the wait; the deadline ends it otherwise.
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    pty_.Send("pong");
  });
  char buf[4] = {};
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 2s), 4);
  sender.join();
  EXPECT_EQ(std::string(buf, 4), "pong");
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 20ms), 0);
  // A line that goes away fails the read (a wait that ran out would give 0).
  pty_.Hangup();
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 2s), -1);
  comm_.Close();
  EXPECT_FALSE(comm_.IsOpen());
}

TEST_F(CommXTest, ReadBufferUntilWaitsForTheRestOfAReplyAlreadyBegun) {
  comm_.SetTimeOutReceive(200);
  comm_.Open();
  char buf[8] = {};
  ASSERT_TRUE(pty_.Send("ab"));
  ASSERT_TRUE(PumpUntil([&] { return comm_.ReceivedCount() == 2; }));
  std::thread sender = OnOwner([&] { pty_.Send("cde"); });
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 5, std::chrono::steady_clock::now() + 5s), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  Join(sender);
  // The deadline: what came, possibly nothing.
  ASSERT_TRUE(pty_.Send("f"));
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 5, std::chrono::steady_clock::now() + 100ms), 1);
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 5, std::chrono::steady_clock::now() + 20ms), 0);
}

// A handler run during the wait closes the port, or purges the input (which ends a read).
TEST_F(CommXTest, ReadBufferFailsWhenAHandlerClosesOrPurgesDuringTheWait) {
  comm_.Open();
  char buf[4];
  std::thread purger = OnOwner([&] { comm_.PurgeReceive(); });
  EXPECT_EQ(comm_.ReadBuffer(buf, 4), -1);
  Join(purger);
  EXPECT_TRUE(comm_.IsOpen());

  std::thread closer = OnOwner([&] { comm_.Close(); });
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 5s), -1);
  Join(closer);
  EXPECT_FALSE(comm_.IsOpen());
}

TEST_F(CommXTest, OnReceiveFiresOnlyForBytesWaitingOnAnOpenPort) {
  std::vector<std::int32_t> sizes;
  comm_.SetOnReceive([&](TCustomCommX* sender, std::int32_t n) {
    EXPECT_EQ(sender, &comm_);
    sizes.push_back(n);
  });
  comm_.Open();
  ASSERT_TRUE(pty_.Send("abc"));
  ASSERT_TRUE(PumpUntil([&] { return !sizes.empty(); }));
  EXPECT_EQ(sizes[0], 3);
  comm_.PurgeReceive();
  std::this_thread::sleep_for(20ms);
  comm_.Hook().ProcessMessages();
  sizes.clear();

  // A notification whose bytes are gone by the time it is handled fires nothing.
  std::size_t queued = hook_->Queued();
  ASSERT_TRUE(pty_.Send("d"));
  ASSERT_TRUE(hook_->WaitQueued(queued + 1, 5s));
  comm_.PurgeReceive();
  comm_.Hook().ProcessMessages();
  EXPECT_TRUE(sizes.empty());

  // Nor one that meets a closed port; Close does not wait for it to be handled.
  queued = hook_->Queued();
  ASSERT_TRUE(pty_.Send("e"));
  ASSERT_TRUE(hook_->WaitQueued(queued + 1, 5s));
  comm_.Close();
  comm_.Hook().ProcessMessages();
  EXPECT_TRUE(sizes.empty());
}

TEST_F(CommXTest, HandlerMayCloseThePortFromItsEvent) {
  int fired = 0;
  comm_.SetOnReceive([&](TCustomCommX* sender, std::int32_t) {
    ++fired;
    sender->Close();
  });
  comm_.Open();
  ASSERT_TRUE(pty_.Send("a"));
  ASSERT_TRUE(PumpUntil([&] { return !comm_.IsOpen(); }));
  EXPECT_EQ(fired, 1);
}

struct ErrorCase {
  std::uint32_t line_errors;
  std::int32_t reported;  // 0: no event
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << "errors " << c.line_errors << " -> " << c.reported;
}

class CommXErrorTest : public CommXTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CommXErrorTest, OnErrorGetsOnlyOverrunParityAndFraming) {
  std::vector<std::int32_t> states;
  bool received = false;
  comm_.SetOnError([&](TCustomCommX*, std::int32_t state) { states.push_back(state); });
  comm_.SetOnReceive([&](TCustomCommX*, std::int32_t) { received = true; });
  comm_.Open();
  recorder_->InjectErrors(GetParam().line_errors);
  ASSERT_TRUE(pty_.Send("z"));
  // Errors are reported before the bytes that came with them.
  ASSERT_TRUE(PumpUntil([&] { return received; }));
  if (GetParam().reported) {
    EXPECT_THAT(states, ElementsAre(GetParam().reported));
  } else {
    EXPECT_TRUE(states.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommXErrorTest,
                         ::testing::Values(ErrorCase{0x1F, 0x0E}, ErrorCase{0x04, 0x04},
                                           ErrorCase{0x01, 0}, ErrorCase{0x10, 0}));

struct BurstCase {
  TCommFlowCtrls flow;
  std::vector<std::string> entries;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
  *os << "flow " << int(c.flow);
}

class CommXBurstTest : public CommXTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(CommXBurstTest, RtsFramesEachBurstInTheHalfDuplexModesOnly) {
  comm_.SetFlowCtrl(GetParam().flow);
  comm_.SetBufLenTrans(100);
  comm_.Open();
  recorder_->ClearLog();
  recorder_->HoldWrites(true);  // every buffer is queued before the first write ends
  const std::string data(250, 'q');
  EXPECT_TRUE(comm_.WriteBuffer(data.data(), 250));
  recorder_->HoldWrites(false);
  EXPECT_EQ(pty_.Receive(250, 5s), data);
  ASSERT_TRUE(recorder_->WaitFor(GetParam().entries.back(), 5s));
  std::this_thread::sleep_for(20ms);  // nothing more may follow
  EXPECT_THAT(Entries({"rts", "dtr", "write", "drain"}), ElementsAreArray(GetParam().entries));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommXBurstTest,
    ::testing::Values(
        BurstCase{cfcHalfHigh, {"rts 1", "write 100", "write 100", "write 50", "drain", "rts 0"}},
        BurstCase{cfcHalfLow, {"rts 0", "write 100", "write 100", "write 50", "drain", "rts 1"}},
        BurstCase{cfcNone, {"write 100", "write 100", "write 50"}}));

TEST_F(CommXTest, HungUpLineFailsReadsAndNeverHangs) {
  comm_.SetTimeOutReceive(3000);
  comm_.Open();
  char buf[4];
  std::thread dropper = OnOwner([&] { pty_.Hangup(); });
  // Fails at once rather than at the time-out with 0 bytes.
  EXPECT_EQ(comm_.ReadBuffer(buf, 4), -1);
  Join(dropper);
  EXPECT_EQ(comm_.ReadBufferUntil(buf, 4, std::chrono::steady_clock::now() + 3s), -1);
  EXPECT_TRUE(comm_.SendText("lost"));  // queued; the write fails on the transmit thread
  EXPECT_EQ(comm_.ReceivedCount(), 0);
  comm_.PurgeTransmit();
  comm_.Close();
  EXPECT_FALSE(comm_.IsOpen());
}

// After a write that failed with a counted line error, the transmit thread reports the error to
// the owner thread once its queue has run empty, and waits there until the owner handles its
// messages. A purge, or a close (which purges first), that the owner runs meanwhile handles no
// messages: it must not wait for that thread either.
struct PurgeCase {
  const char* name;
  void (*purge)(TCustomCommX&);
  bool error_reported;  // the report still reaches OnError afterwards
};

void PrintTo(const PurgeCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXPurgeTest : public CommXTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(CommXPurgeTest, NeverWaitsForATransmitThreadBlockedInItsErrorReport) {
  std::vector<std::int32_t> states;
  comm_.SetOnError([&](TCustomCommX*, std::int32_t state) { states.push_back(state); });
  comm_.Open();
  recorder_->InjectErrors(kErrParity);
  recorder_->FailWrites(true);  // as on a line that has gone away
  const std::size_t queued = hook_->Queued();
  EXPECT_TRUE(comm_.SendText("a"));
  ASSERT_TRUE(hook_->WaitQueued(queued + 1, 5s));  // the report waits for this thread
  EXPECT_TRUE(comm_.SendText("b"));                // queued behind it
  EXPECT_FALSE(NeededRescue([&] { GetParam().purge(comm_); }));
  EXPECT_THAT(Entries({"write"}), ElementsAre("write 1"));  // "b" was dropped unwritten

  if (GetParam().error_reported) {
    EXPECT_TRUE(PumpUntil([&] { return !states.empty(); }));
    EXPECT_THAT(states, ElementsAre(std::int32_t(kErrParity)));
    recorder_->FailWrites(false);
    EXPECT_TRUE(comm_.SendText("c"));  // the thread takes buffers again
    EXPECT_EQ(pty_.Receive(1, 5s), "c");
  } else {
    comm_.Hook().ProcessMessages();
    EXPECT_TRUE(states.empty());  // a closed port fires no event
    EXPECT_FALSE(comm_.IsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommXPurgeTest,
    ::testing::Values(PurgeCase{"PurgeTransmit", [](TCustomCommX& c) { c.PurgeTransmit(); }, true},
                      PurgeCase{"Close", [](TCustomCommX& c) { c.Close(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Which thread writes: the caller, when nothing needs the transmit thread; the thread otherwise.
struct WriterCase {
  const char* name;
  TCommFlowCtrls flow;
  std::int32_t buf_len_trans;
  std::int32_t count;
  std::vector<std::string> writes;
  bool on_caller;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.name;
}

class CommXWriterTest : public CommXTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(CommXWriterTest, WritesOnTheCallingThreadOnlyWhenNothingNeedsTheTransmitThread) {
  const WriterCase& c = GetParam();
  comm_.SetFlowCtrl(c.flow);
  comm_.SetBufLenTrans(c.buf_len_trans);
  comm_.SetSettlePauses(false);  // the half-duplex pauses are not under test here
  comm_.Open();
  recorder_->ClearLog();
  std::string data(static_cast<std::size_t>(c.count), '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  EXPECT_TRUE(comm_.WriteBuffer(data.data(), c.count));
  EXPECT_EQ(pty_.Receive(data.size(), 5s), data);
  ASSERT_TRUE(recorder_->WaitFor(c.writes.back(), 5s));
  EXPECT_THAT(Entries({"write"}), ElementsAreArray(c.writes));
  const auto writers = recorder_->Writers();
  ASSERT_EQ(writers.size(), c.writes.size());
  for (const auto& id : writers)
    EXPECT_EQ(id == std::this_thread::get_id(), c.on_caller);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommXWriterTest,
    ::testing::Values(
        WriterCase{"NoFlowControl", cfcNone, 2048, 5, {"write 5"}, true},
        WriterCase{"ExactlyOneBuffer", cfcNone, 6, 6, {"write 6"}, true},
        WriterCase{"MoreThanOneBuffer", cfcNone, 4, 10, {"write 4", "write 4", "write 2"}, false},
        WriterCase{"RtsCts", cfcRtsCts, 2048, 5, {"write 5"}, false},
        WriterCase{"XonXoff", cfcXonXoff, 2048, 5, {"write 5"}, false},
        WriterCase{"HalfHigh", cfcHalfHigh, 2048, 5, {"write 5"}, false},
        WriterCase{"HalfLow", cfcHalfLow, 2048, 5, {"write 5"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A short write that arrives while the transmit thread still works on queued buffers goes
// behind them, never past them.
TEST_F(CommXTest, WriteOnTheCallerNeverOvertakesQueuedBuffers) {
  comm_.SetFlowCtrl(cfcNone);
  comm_.SetBufLenTrans(4);
  comm_.Open();
  recorder_->ClearLog();
  recorder_->HoldWrites(true);  // the transmit thread sticks in its first write
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Should the short write go out on this thread, it would stick in the held write: released
  // after a while, so the test fails on the order instead of hanging.
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    finished.wait_for(lock, 2s, [&] { return done; });
    recorder_->HoldWrites(false);
  });
  EXPECT_TRUE(comm_.WriteBuffer("0123456789", 10));
  EXPECT_TRUE(recorder_->WaitFor("write 4", 5s));
  EXPECT_TRUE(comm_.WriteBuffer("xyz", 3));
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  releaser.join();
  EXPECT_EQ(pty_.Receive(13, 5s), "0123456789xyz");
  ASSERT_TRUE(recorder_->WaitFor("write 3", 5s));
  EXPECT_THAT(Entries({"write"}), ElementsAre("write 4", "write 4", "write 2", "write 3"));
  for (const auto& id : recorder_->Writers())
    EXPECT_NE(id, std::this_thread::get_id());

  // Once the queue has run empty, the next short write is the caller's again. The transmit
  // thread counts its last buffer done just after that write, so wait for the count (the
  // purge's wait; everything is on the line already).
  comm_.PurgeTransmit();
  recorder_->ClearLog();
  EXPECT_TRUE(comm_.WriteBuffer("ok", 2));
  EXPECT_EQ(pty_.Receive(2, 5s), "ok");
  EXPECT_THAT(recorder_->Writers(), ElementsAre(std::this_thread::get_id()));
}

// A write that fails is dropped and its line errors reach OnError, on either path; the port
// keeps working once the line does.
class CommXFailedWriteTest : public CommXTest,
                             public ::testing::WithParamInterface<TCommFlowCtrls> {};

TEST_P(CommXFailedWriteTest, FailedWriteIsDroppedAndItsErrorsReported) {
  std::vector<std::int32_t> states;
  comm_.SetOnError([&](TCustomCommX*, std::int32_t state) { states.push_back(state); });
  comm_.SetFlowCtrl(GetParam());
  comm_.Open();
  recorder_->ClearLog();
  recorder_->InjectErrors(kErrParity | kErrRxOver);
  recorder_->FailWrites(true);
  EXPECT_TRUE(comm_.SendText("a"));
  EXPECT_TRUE(PumpUntil([&] { return !states.empty(); }));
  EXPECT_THAT(states, ElementsAre(std::int32_t(kErrParity)));
  EXPECT_THAT(Entries({"write"}), ElementsAre("write 1"));  // not written again

  recorder_->FailWrites(false);
  EXPECT_TRUE(comm_.SendText("b"));
  EXPECT_EQ(pty_.Receive(1, 5s), "b");  // "a" never went out
  comm_.Hook().ProcessMessages();
  EXPECT_EQ(states.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flows, CommXFailedWriteTest, ::testing::Values(cfcNone, cfcRtsCts),
                         [](const auto& info) {
                           return std::string(info.param == cfcNone ? "Caller" : "Thread");
                         });

}  // namespace
}  // namespace tunedeck
