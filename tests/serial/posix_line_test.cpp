// The termios line layer on a pseudo-terminal: exclusive open, settings that a pseudo-terminal
// only partly keeps, edge-triggered line events, and a line that hangs up.
#include "core/serial/posix_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/pty_pair.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

TCommDcb BusSettings() {  // 115200 8E1, no flow control
  TCommDcb dcb;
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = dcb::kEvenParity;
  dcb.StopBits = dcb::kOneStopBit;
  dcb.Flags = 0x1013;
  return dcb;
}

class PosixLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(line_.Open(pty_.Path())); }
  testing::PtyPair pty_;
  PosixSerialLine line_;
};

TEST_F(PosixLineTest, OpenIsExclusiveUntilClose) {
  PosixSerialLine second;
  EXPECT_FALSE(second.Open(pty_.Path()));
  EXPECT_EQ(second.NativeHandle(), 0xFFFFFFFFu);
  line_.Close();
  EXPECT_TRUE(second.Open(pty_.Path()));
}

// A holder killed with SIGKILL leaves the exclusive flag on a terminal that another descriptor
// (here the far end's) keeps open. An open that gets through (a privileged one: the flag shuts
// out everyone else) leaves no flag behind when it closes.
TEST(PosixLine, CloseClearsAnExclusiveFlagLeftByAKilledHolder) {
#ifdef TIOCGEXCL
  testing::PtyPair pty;
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0)
      ::ioctl(fd, TIOCEXCL);
    for (;;)
      ::pause();
  }
  const auto exclusive = [&] {
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int flag = -1;
    if (fd >= 0) {
      ::ioctl(fd, TIOCGEXCL, &flag);
      ::close(fd);
    }
    return flag;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (exclusive() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  if (exclusive() != 1)
    GTEST_SKIP() << "no privilege to open an exclusive terminal here";

  PosixSerialLine line;
  ASSERT_TRUE(line.Open(pty.Path()));
  line.Close();
  EXPECT_EQ(exclusive(), 0);
#else
  GTEST_SKIP() << "no TIOCGEXCL";
#endif
}

TEST(PosixLine, OpensOnlyTerminals) {
  PosixSerialLine line;
  EXPECT_FALSE(line.Open("/dev/no-such-serial-port"));
  EXPECT_FALSE(line.Open(""));
  const auto file =
      std::filesystem::temp_directory_path() / ("tunedeck-not-a-tty-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  EXPECT_FALSE(line.Open(file.string()));
  std::filesystem::remove(file);
}

// A pseudo-terminal keeps neither parity nor modem lines: neither may fail the settings.
TEST_F(PosixLineTest, SettingsSucceedWhateverTheDeviceKeeps) {
  EXPECT_TRUE(line_.SetSettings(BusSettings()));
  TCommDcb seven_odd_two = BusSettings();
  seven_odd_two.ByteSize = 7;
  seven_odd_two.Parity = dcb::kOddParity;
  seven_odd_two.StopBits = dcb::kTwoStopBits;
  EXPECT_TRUE(line_.SetSettings(seven_odd_two));
  TCommDcb read_back;
  EXPECT_TRUE(line_.GetSettings(read_back));
  EXPECT_EQ(read_back.BaudRate, 115200u);
  line_.SetModemLine(ModemLine::kRts, true);  // quietly nothing here
  EXPECT_TRUE(line_.Purge(kPurgeInput | kPurgeOutput));
}

TEST_F(PosixLineTest, SettingsNoLineCanTakeAreRefused) {
  struct Row {
    const char* what;
    void (*change)(TCommDcb&);
  };
  const Row rows[] = {
      {"rate", [](TCommDcb& d) { d.BaudRate = 12345; }},
      {"data bits", [](TCommDcb& d) { d.ByteSize = 9; }},
      {"parity", [](TCommDcb& d) { d.Parity = 7; }},
      {"1.5 stop bits with 8 data bits", [](TCommDcb& d) { d.StopBits = dcb::kOne5StopBits; }},
      {"2 stop bits with 5 data bits",
       [](TCommDcb& d) {
         d.ByteSize = 5;
         d.StopBits = dcb::kTwoStopBits;
       }},
      {"XON equal to XOFF", [](TCommDcb& d) { d.XoffChar = d.XonChar; }},
  };
  for (const auto& row : rows) {
    TCommDcb dcb = BusSettings();
    row.change(dcb);
    EXPECT_FALSE(line_.SetSettings(dcb)) << row.what;
  }
}

TEST_F(PosixLineTest, ReadsAndWritesNeverBlock) {
  char buf[8];
  EXPECT_EQ(line_.Read(buf, sizeof buf), 0);  // nothing waiting
  EXPECT_EQ(line_.Write("hello", 5), 5);
  EXPECT_EQ(pty_.Receive(5, 5s), "hello");
  ASSERT_TRUE(pty_.Send("abc"));
  EXPECT_TRUE(line_.Wait(kWaitReadable, nullptr, SerialLine::Clock::now() + 5s) & kWaitReadable);
  EXPECT_EQ(line_.ClearErrors().in_queue, 3);
  EXPECT_EQ(line_.Read(buf, sizeof buf), 3);
  EXPECT_EQ(line_.Wait(kWaitReadable, nullptr, SerialLine::Clock::now() + 10ms), kWaitTimedOut);
}

// New bytes wake the event wait; bytes left unread do not keep waking it.
TEST_F(PosixLineTest, EventWaitWakesOnNewBytesOnly) {
  LineWaker waker;
  ASSERT_TRUE(pty_.Send("ab"));
  EXPECT_TRUE(line_.WaitEvent(waker) & kWaitReadable);
  std::atomic<bool> woke{false};
  std::thread wake([&] {
    std::this_thread::sleep_for(50ms);
    waker.Signal();
    // A wait that ignores the waker is ended by a byte: the test fails rather than hangs.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!woke && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (!woke)
      pty_.Send("!");
  });
  EXPECT_EQ(line_.WaitEvent(waker), unsigned(kWaitWoken));
  woke = true;
  wake.join();
  waker.Drain();
  ASSERT_TRUE(pty_.Send("c"));
  EXPECT_TRUE(line_.WaitEvent(waker) & kWaitReadable);
}

TEST_F(PosixLineTest, HungUpLineFailsAtOnceAndIsReportedOnce) {
  LineWaker waker;
  pty_.Hangup();
  char buf[4];
  EXPECT_TRUE(line_.Wait(kWaitReadable, nullptr, SerialLine::Clock::now() + 5s) & kWaitHangUp);
  EXPECT_EQ(line_.Read(buf, 4), -1);
  EXPECT_EQ(line_.Write("x", 1), -1);
  EXPECT_TRUE(line_.WaitEvent(waker) & kWaitHangUp);
  waker.Signal();  // from now on only the waker ends the wait
  EXPECT_EQ(line_.WaitEvent(waker), unsigned(kWaitWoken));
  line_.Close();
  EXPECT_FALSE(line_.IsOpen());
}

// Open changes the terminal (raw, the bus rate, no handshake); Close puts back what it found,
// for the next program on the port.
TEST_F(PosixLineTest, CloseRestoresTheTerminalAsFound) {
  line_.Close();
  termios found{};
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &found), 0);
  found.c_lflag |= ICANON | ECHO;
  found.c_oflag |= OPOST;
  found.c_cflag |= CSTOPB | PARODD | CRTSCTS;
  ::cfsetispeed(&found, B4800);
  ::cfsetospeed(&found, B4800);
  ASSERT_EQ(::tcsetattr(pty_.FarEnd(), TCSANOW, &found), 0);
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &found), 0);  // what the terminal kept of it

  ASSERT_TRUE(line_.Open(pty_.Path()));
  ASSERT_TRUE(line_.SetSettings(BusSettings()));
  termios open{};
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &open), 0);
  ASSERT_NE(open.c_lflag & ICANON, found.c_lflag & ICANON);  // the settings did take
  ASSERT_NE(::cfgetospeed(&open), ::cfgetospeed(&found));

  line_.Close();
  termios after{};
  ASSERT_EQ(::tcgetattr(pty_.FarEnd(), &after), 0);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&found));
}

// Error counters in which one reading stalls between taking the counters and going on, as a
// thread preempted at that point would.
class StallingCountersLine : public PosixSerialLine {
 public:
  std::atomic<long> parity{0};

  // The next reading takes the counters, then waits until Release (300 ms at most).
  void StallNextReading() {
    std::lock_guard lock(mutex_);
    stall_next_ = true;
  }
  bool WaitStalled() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return stalled_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 protected:
  Counters ReadCounters() const override {
    Counters c;
    c.valid = true;
    c.parity = parity;
    std::unique_lock lock(mutex_);
    if (std::exchange(stall_next_, false)) {
      stalled_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 300ms, [&] { return released_; });
    }
    return c;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool stall_next_ = false, stalled_ = false;
  bool released_ = false;
};

// Two threads ask for the errors (the receive and the transmit thread do) around one parity
// error: it is reported once, whichever reads first.
TEST(PosixLine, AnErrorIsReportedOnceWhenTwoThreadsAskAtOnce) {
  testing::PtyPair pty;
  StallingCountersLine line;
  ASSERT_TRUE(line.Open(pty.Path()));
  line.StallNextReading();
  std::uint32_t first = 0;
  std::thread reader([&] { first = line.ClearErrors().errors; });
  ASSERT_TRUE(line.WaitStalled());  // it has read the counters before the error
  line.parity = 1;
  const std::uint32_t second = line.ClearErrors().errors;
  line.Release();
  reader.join();
  const std::uint32_t third = line.ClearErrors().errors;
  int reports = 0;
  for (const std::uint32_t errors : {first, second, third})
    reports += (errors & kErrParity) ? 1 : 0;
  EXPECT_EQ(reports, 1) << first << " " << second << " " << third;
}

}  // namespace
}  // namespace tunedeck
