#include "core/serial/posix_line.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "core/serial/kernel_termios.h"

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#endif

namespace tunedeck {

namespace {

template <typename F>
auto RetryEintr(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

void MakeRaw(termios& t) {
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK | IGNPAR);
#ifdef IMAXBEL
  t.c_iflag &= ~tcflag_t(IMAXBEL);
#endif
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CLOCAL | CREAD;
  // VMIN 1 on a non-blocking descriptor: "nothing waiting" is EAGAIN, so a read of 0 bytes can
  // only be a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

struct SpeedEntry {
  std::uint32_t rate;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

std::uint32_t RateFor(speed_t speed) {
  for (const auto& e : kSpeeds) {
    if (e.speed == speed)
      return e.rate;
  }
  return 0;
}

// Waits in poll; `deadline` may be far away.
int PollUntil(pollfd* fds, nfds_t count, SerialLine::Clock::time_point deadline) {
  using namespace std::chrono;
  const auto now = SerialLine::Clock::now();
  auto left = deadline > now ? duration_cast<nanoseconds>(deadline - now) : nanoseconds(0);
  left = std::min<nanoseconds>(left, hours(1));
#if defined(__linux__)
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(duration_cast<seconds>(left).count());
  ts.tv_nsec = static_cast<long>((left - seconds(ts.tv_sec)).count());
  return ::ppoll(fds, count, &ts, nullptr);
#else
  const auto ms = duration_cast<milliseconds>(left + nanoseconds(999999)).count();
  return ::poll(fds, count, static_cast<int>(ms));
#endif
}

constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL;

// Applies `t` at once; success means the request was taken, whatever the device kept of it.
int ApplyTermios(int fd, const termios& t) {
#if defined(__linux__)
  detail::TermiosFields fields;
  fields.iflag = t.c_iflag;
  fields.oflag = t.c_oflag;
  fields.cflag = t.c_cflag;
  fields.lflag = t.c_lflag;
  fields.line = t.c_line;
  fields.cc = t.c_cc;
  fields.cc_count = NCCS;
  return detail::SetTermiosUnchecked(fd, fields);
#else
  return RetryEintr([&] { return ::tcsetattr(fd, TCSANOW, &t); });
#endif
}

}  // namespace

// --- LineWaker ---

LineWaker::LineWaker() {
#if defined(__linux__)
  read_fd_ = write_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#else
  int fds[2];
  if (::pipe(fds) == 0) {
    for (int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
#endif
}

LineWaker::~LineWaker() {
  if (read_fd_ >= 0)
    ::close(read_fd_);
  if (write_fd_ >= 0 && write_fd_ != read_fd_)
    ::close(write_fd_);
}

void LineWaker::Signal() {
  if (write_fd_ < 0)
    return;
#if defined(__linux__)
  const std::uint64_t one = 1;
  (void)RetryEintr([&] { return ::write(write_fd_, &one, sizeof one); });
#else
  const char one = 1;
  (void)RetryEintr([&] { return ::write(write_fd_, &one, 1); });  // full pipe: already signalled
#endif
}

void LineWaker::Drain() {
  if (read_fd_ < 0)
    return;
  char sink[64];
  while (RetryEintr([&] { return ::read(read_fd_, sink, sizeof sink); }) > 0) {
  }
}

bool LineWaker::Wait(std::chrono::steady_clock::time_point deadline) {
  if (read_fd_ < 0)
    return false;
  pollfd fd{};
  fd.fd = read_fd_;
  fd.events = POLLIN;
  for (;;) {
    const int r = PollUntil(&fd, 1, deadline);
    if (r > 0)
      return true;
    if (r < 0 && errno != EINTR)
      return false;
    if (r == 0 && SerialLine::Clock::now() >= deadline)
      return false;
  }
}

// --- PosixSerialLine ---

std::unique_ptr<SerialLine> CreateSystemLine() {
  return std::make_unique<PosixSerialLine>();
}

PosixSerialLine::~PosixSerialLine() {
  Close();
}

bool PosixSerialLine::SpeedFor(std::uint32_t rate, speed_t& speed) {
  for (const auto& e : kSpeeds) {
    if (e.rate == rate) {
      speed = e.speed;
      return true;
    }
  }
  return false;
}

bool PosixSerialLine::Open(const std::string& path) {
  if (fd_ >= 0 || path.empty())
    return false;
  const int fd =
      RetryEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0)
    return false;
  termios t{};
  // flock holds for every program (TIOCEXCL does not hold against root); same-process opens
  // conflict too, since each open is its own lock owner.
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (::tcgetattr(fd, &t) != 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  // A holder killed with SIGKILL leaves TIOCEXCL set while some other descriptor keeps the
  // terminal open (the kernel drops the flag only at the last close). Our free flock proves no
  // live holder of ours is left, but there is nothing to clear it with: the flag already makes
  // open() fail with EBUSY for anyone without CAP_SYS_ADMIN, before we hold a descriptor for
  // TIOCNXCL. An open that does get here (a privileged one) takes the flag over, and Close
  // clears it.
  (void)::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  locked_ = true;
  saved_ = t;
  have_saved_ = true;

  // Raw at once, so nothing is echoed or translated before the first settings arrive.
  termios raw = t;
  MakeRaw(raw);
  (void)ApplyTermios(fd_, raw);

#if defined(__linux__)
  serial_struct ss{};
  if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    saved_serial_flags_ = ss.flags;
    ss.flags |= ASYNC_LOW_LATENCY;
    restore_serial_flags_ = ::ioctl(fd_, TIOCSSERIAL, &ss) == 0;
  }
  event_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (event_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd_;
    if (::epoll_ctl(event_fd_, EPOLL_CTL_ADD, fd_, &ev) != 0) {
      ::close(event_fd_);
      event_fd_ = -1;  // the poll fallback takes over
    }
  }
#endif
  {
    std::lock_guard lock(mutex_);
    error_base_ = ReadCounters();
  }
  break_base_ = error_base_;
  event_waker_fd_ = -1;
  event_line_gone_ = false;
  gone_ = false;
  last_in_queue_ = -1;
  return true;
}

void PosixSerialLine::Close() {
  if (fd_ < 0)
    return;
  // Pending output would hold the last close until it drains (up to half a minute behind a
  // stopped flow control).
  (void)::tcflush(fd_, TCIOFLUSH);
#if defined(__linux__)
  if (restore_serial_flags_) {
    serial_struct ss{};
    if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags = saved_serial_flags_;
      (void)::ioctl(fd_, TIOCSSERIAL, &ss);
    }
  }
#endif
  if (have_saved_)
    (void)ApplyTermios(fd_, saved_);
  // The exclusive flag stays on the terminal after the close otherwise.
  (void)::ioctl(fd_, TIOCNXCL);
  if (locked_)
    (void)::flock(fd_, LOCK_UN);
  if (event_fd_ >= 0)
    ::close(event_fd_);
  ::close(fd_);
  fd_ = -1;
  event_fd_ = -1;
  locked_ = false;
  have_saved_ = false;
  restore_serial_flags_ = false;
}

std::uint32_t PosixSerialLine::NativeHandle() const {
  return fd_ < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(fd_);
}

bool PosixSerialLine::SetQueueSizes(std::int32_t in_bytes, std::int32_t out_bytes) {
  // The kernel's queues have fixed sizes; only sizes no driver could take are refused.
  return fd_ >= 0 && in_bytes >= 0 && out_bytes >= 0;
}

bool PosixSerialLine::GetSettings(TCommDcb& dcb) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
    return false;
  dcb.BaudRate = RateFor(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  dcb.Parity = !(t.c_cflag & PARENB)  ? dcb::kNoParity
               : (t.c_cflag & PARODD) ? dcb::kOddParity
                                      : dcb::kEvenParity;
  dcb.StopBits = (t.c_cflag & CSTOPB) ? dcb::kTwoStopBits : dcb::kOneStopBit;
  std::uint32_t flags = dcb::kBinary | ((t.c_cflag & PARENB) ? dcb::kParity : 0) |
                        (dcb::kDtrEnable << dcb::kDtrControlShift);
#ifdef CRTSCTS
  if (t.c_cflag & CRTSCTS) {
    flags |= dcb::kOutxCtsFlow | (dcb::kRtsHandshake << dcb::kRtsControlShift);
  } else
#endif
  {
    flags |= dcb::kRtsEnable << dcb::kRtsControlShift;
  }
  if (t.c_iflag & IXON)
    flags |= dcb::kOutX;
  if (t.c_iflag & IXOFF)
    flags |= dcb::kInX;
  dcb.Flags = flags;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return true;
}

std::optional<termios> TermiosForDcb(const TCommDcb& dcb, const termios& base) {
  termios t = base;
  MakeRaw(t);

  speed_t speed;
  if (!PosixSerialLine::SpeedFor(dcb.BaudRate, speed))
    return std::nullopt;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);

  t.c_cflag &= ~tcflag_t(CSIZE);
  switch (dcb.ByteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      return std::nullopt;
  }

  t.c_cflag &= ~tcflag_t(PARENB | PARODD);
#ifdef CMSPAR
  t.c_cflag &= ~tcflag_t(CMSPAR);
#endif
  switch (dcb.Parity) {
    case dcb::kNoParity:
      break;
    case dcb::kOddParity:
      t.c_cflag |= PARENB | PARODD;
      break;
    case dcb::kEvenParity:
      t.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case dcb::kMarkParity:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case dcb::kSpaceParity:
      t.c_cflag |= PARENB | CMSPAR;
      break;
#endif
    default:
      return std::nullopt;
  }
  // Bytes with parity errors pass unchanged (INPCK stays off); the driver still counts them,
  // and ClearErrors reports them from its counters.

  // One and a half stop bits exist only with 5 data bits, two only with 6 to 8 (the UART's
  // stop-bit switch gives one or the other).
  switch (dcb.StopBits) {
    case dcb::kOneStopBit:
      t.c_cflag &= ~tcflag_t(CSTOPB);
      break;
    case dcb::kOne5StopBits:
      if (dcb.ByteSize != 5)
        return std::nullopt;
      t.c_cflag |= CSTOPB;
      break;
    case dcb::kTwoStopBits:
      if (dcb.ByteSize == 5)
        return std::nullopt;
      t.c_cflag |= CSTOPB;
      break;
    default:
      return std::nullopt;
  }

  if (dcb.XonChar == dcb.XoffChar)
    return std::nullopt;  // XON/XOFF could not be told apart
#ifdef CRTSCTS
  // Hardware handshake only when asked for: an adapter without CTS would stall every write.
  t.c_cflag &= ~tcflag_t(CRTSCTS);
  if ((dcb.Flags & dcb::kOutxCtsFlow) || dcb::RtsControl(dcb.Flags) == dcb::kRtsHandshake) {
    t.c_cflag |= CRTSCTS;
  }
#endif
  // DSR/DTR handshake has no termios counterpart; DTR is then simply held up.
  if (dcb.Flags & dcb::kOutX)
    t.c_iflag |= IXON;
  if (dcb.Flags & dcb::kInX)
    t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return t;
}

bool PosixSerialLine::SetSettings(const TCommDcb& dcb) {
  if (fd_ < 0)
    return false;
  termios base{};
  if (::tcgetattr(fd_, &base) != 0)
    base = saved_;
  const std::optional<termios> t = TermiosForDcb(dcb, base);
  if (!t || ApplyTermios(fd_, *t) != 0)
    return false;

  // The control modes say where the modem lines rest; devices without them ignore this.
  const auto dtr = dcb::DtrControl(dcb.Flags);
  SetModemLine(ModemLine::kDtr, dtr != dcb::kDtrDisable);
  const auto rts = dcb::RtsControl(dcb.Flags);
  SetModemLine(ModemLine::kRts, rts == dcb::kRtsEnable || rts == dcb::kRtsHandshake);
  return true;
}

bool PosixSerialLine::SetTimeouts(const LineTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  timeouts_ = timeouts;
  return fd_ >= 0;
}

LineTimeouts PosixSerialLine::Timeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

bool PosixSerialLine::Purge(unsigned what) {
  if (fd_ < 0)
    return false;
  const bool in = what & kPurgeInput, out = what & kPurgeOutput;
  if (!in && !out)
    return true;
  return ::tcflush(fd_, in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH) == 0;
}

bool PosixSerialLine::SetModemLine(ModemLine line, bool on) {
  if (fd_ < 0)
    return false;
  int bit = line == ModemLine::kRts ? TIOCM_RTS : TIOCM_DTR;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

PosixSerialLine::Counters PosixSerialLine::ReadCounters() const {
  Counters c;
#if defined(__linux__)
  serial_icounter_struct ic{};
  if (fd_ >= 0 && ::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
    c.valid = true;
    c.overrun = ic.overrun;
    c.buf_overrun = ic.buf_overrun;
    c.parity = ic.parity;
    c.frame = ic.frame;
    c.brk = ic.brk;
  }
#endif
  return c;
}

LineStatus PosixSerialLine::ClearErrors() {
  LineStatus s;
  if (fd_ < 0)
    return s;
  {
    // Read and compared under one lock: a reading taken before another thread's, compared
    // after it, would report that thread's errors a second time.
    std::lock_guard lock(mutex_);
    const Counters c = ReadCounters();
    if (c.valid && error_base_.valid) {
      if (c.overrun != error_base_.overrun)
        s.errors |= kErrOverrun;
      if (c.buf_overrun != error_base_.buf_overrun)
        s.errors |= kErrRxOver;
      if (c.parity != error_base_.parity)
        s.errors |= kErrParity;
      if (c.frame != error_base_.frame)
        s.errors |= kErrFrame;
      if (c.brk != error_base_.brk)
        s.errors |= kErrBreak;
    }
    if (c.valid)
      error_base_ = c;
  }
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) == 0 && n > 0)
    s.in_queue = n;
  return s;
}

std::int32_t PosixSerialLine::Read(void* buffer, std::int32_t count) {
  if (fd_ < 0)
    return -1;
  if (count <= 0)
    return 0;
  const ssize_t n = RetryEintr([&] { return ::read(fd_, buffer, static_cast<size_t>(count)); });
  if (n > 0)
    return static_cast<std::int32_t>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  // 0 bytes: hung up; EIO and the like: the device has gone (an unplugged adapter).
  NoteGone(n == 0 || errno == EIO || errno == ENXIO || errno == ENODEV);
  return -1;
}

std::int32_t PosixSerialLine::Write(const void* bytes, std::int32_t count) {
  if (fd_ < 0)
    return -1;
  if (count <= 0)
    return 0;
  const ssize_t n = RetryEintr([&] { return ::write(fd_, bytes, static_cast<size_t>(count)); });
  if (n >= 0)
    return static_cast<std::int32_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return 0;
  NoteGone(errno == EIO || errno == ENXIO || errno == ENODEV);
  return -1;
}

bool PosixSerialLine::Drain() {
  return fd_ >= 0 && RetryEintr([&] { return ::tcdrain(fd_); }) == 0;
}

unsigned PosixSerialLine::Wait(unsigned what, LineWaker* waker, Clock::time_point deadline) {
  if (fd_ < 0)
    return kWaitFailed;
  pollfd fds[2] = {};
  fds[0].fd = fd_;
  fds[0].events = static_cast<short>(((what & kWaitReadable) ? POLLIN : 0) |
                                     ((what & kWaitWritable) ? POLLOUT : 0));
  nfds_t count = 1;
  if (waker && waker->NativeHandle() >= 0) {
    fds[1].fd = waker->NativeHandle();
    fds[1].events = POLLIN;
    count = 2;
  }
  for (;;) {
    const int r = PollUntil(fds, count, deadline);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return kWaitFailed;
    }
    if (r == 0) {
      if (Clock::now() >= deadline)
        return kWaitTimedOut;
      continue;
    }
    unsigned out = 0;
    if (fds[0].revents & POLLIN)
      out |= kWaitReadable;
    if (fds[0].revents & POLLOUT)
      out |= kWaitWritable;
    if (fds[0].revents & kGoneEvents) {
      out |= kWaitHangUp;
      gone_ = true;
    }
    if (count == 2 && fds[1].revents)
      out |= kWaitWoken;
    return out;
  }
}

unsigned PosixSerialLine::WaitEvent(LineWaker& waker) {
  if (fd_ < 0)
    return kWaitFailed;
  const int waker_fd = waker.NativeHandle();
  unsigned out = 0;
#if defined(__linux__)
  if (event_fd_ >= 0) {
    if (waker_fd >= 0 && waker_fd != event_waker_fd_) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = waker_fd;
      if (::epoll_ctl(event_fd_, EPOLL_CTL_ADD, waker_fd, &ev) == 0) {
        event_waker_fd_ = waker_fd;
      } else {
        ::close(event_fd_);  // a wait the waker cannot end: the poll fallback takes over
        event_fd_ = -1;
      }
    }
    while (event_fd_ >= 0 && out == 0) {
      epoll_event evs[4];
      const int n = ::epoll_wait(event_fd_, evs, 4, -1);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        ::close(event_fd_);  // the poll fallback below takes over
        event_fd_ = -1;
        break;
      }
      for (int i = 0; i < n; ++i) {
        if (evs[i].data.fd == fd_) {
          if (evs[i].events & EPOLLIN)
            out |= kWaitReadable;
          if (evs[i].events & (EPOLLHUP | EPOLLERR)) {
            // A hung-up line stays "ready" for good: stop watching it.
            (void)::epoll_ctl(event_fd_, EPOLL_CTL_DEL, fd_, nullptr);
            event_line_gone_ = true;
            gone_ = true;
            out |= kWaitHangUp;
          }
        } else {
          out |= kWaitWoken;
        }
      }
    }
  }
#endif
  // Without epoll: poll, and count the bytes waiting to tell new bytes from unread ones. While
  // unread bytes sit in the queue, the line is looked at every 10 ms instead of on every byte.
  while (out == 0) {
    pollfd fds[2] = {};
    fds[0].fd = event_line_gone_ ? -1 : fd_;
    fds[0].events = last_in_queue_ > 0 ? 0 : POLLIN;
    fds[1].fd = waker_fd;
    fds[1].events = POLLIN;
    const int timeout = !event_line_gone_ && last_in_queue_ > 0 ? 10 : -1;
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) {
      out |= kWaitFailed;
      break;
    }
    if (fds[1].revents)
      out |= kWaitWoken;
    if (!event_line_gone_ && (fds[0].revents & kGoneEvents)) {
      event_line_gone_ = true;
      gone_ = true;
      out |= kWaitHangUp;
    }
    if (!event_line_gone_) {
      int n = 0;
      if (::ioctl(fd_, FIONREAD, &n) != 0)
        n = 0;
      if (n > std::max(0, last_in_queue_))
        out |= kWaitReadable;
      last_in_queue_ = n;
    }
  }
  if (out & (kWaitReadable | kWaitHangUp)) {
    const Counters c = ReadCounters();
    if (c.valid && break_base_.valid && c.brk != break_base_.brk)
      out |= kWaitBreak;
    if (c.valid)
      break_base_ = c;
  }
  return out;
}

}  // namespace tunedeck

#endif  // !_WIN32
