// The transaction against the paced virtual device, over pseudo-terminals, beside its floor: a
// plain termios client (open, raw 8E1, write, poll and read until the reply is in). Three
// devices, one for each client, measured in turn within each repetition, so a busy spell on the
// machine hits all three alike:
//   window   the window's set-up: worker threads, message pump, 100 ms receive time-out;
//   direct   the command line's set-up: no worker threads, waits on the line alone;
//   plain    the plain client.
// Wire time = reply bytes (echo included) x 11 bits / 115200 s. Each repetition starts on a line
// that has been quiet for half a millisecond, as a command of the user's does; the pause (a busy
// wait, so the timed part does not begin with a wake-up from sleep) is not timed. A transaction
// right behind another must first see two quiet character times (the quiet window); the
// back-to-back rows time the second of two.
// Columns: median time in us, and its split from the device's log (medians, us): hand-over from
// the start to the frame's arrival at the device; device, how far its last byte left behind its
// ideal time (arrival plus the wire time: its own wake-ups, not the client's); reader from the
// device's last byte to the end. A failed exchange of the plain client only leaves its sample
// out; one of the transaction fails its bars.
// Bars (medians): transaction / wire <= 1.05 (block read), 1.15 (short exchanges); transaction /
// plain client <= 1.03; back to back / (wire + quiet window) <= 1.10.
// Usage: transaction_bench [REPETITIONS [--default-slack]]   (default 400 repetitions; the
// option keeps the system's timer slack, to show what the fine one saves). Exit code 1 when a
// bar is missed.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/device/device_bus.h"
#include "core/protocol/transaction.h"
#include "core/serial/comm_x.h"
#include "core/serial/timer_slack.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kId = 1;
constexpr std::int32_t kTimeOutMs = 100;

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Exchange {
  const char* name;
  Frame frame;
  std::int32_t reply_length;
  double wire_bar;
};

// The plain client: what any program that opens the terminal itself would do.
class PlainClient {
 public:
  explicit PlainClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
      return;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    ok_ = ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~PlainClient() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool Ok() const { return ok_; }

  // Drops stale input (what a late reply left), outside the timed part.
  void Flush() { ::tcflush(fd_, TCIFLUSH); }
  // The reply, or what came of it by the time-out.
  Bytes Exchange(const Frame& frame, std::int32_t n) {
    Bytes reply(static_cast<std::size_t>(n));
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      return {};
    }
    std::int32_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeOutMs);
    while (got < n && Clock::now() < deadline) {
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, kTimeOutMs) > 0) {
        const ssize_t r = ::read(fd_, reply.data() + got, static_cast<std::size_t>(n - got));
        got += r > 0 ? static_cast<std::int32_t>(r) : 0;
      }
    }
    reply.resize(static_cast<std::size_t>(got));
    return reply;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// One client's times for one exchange, with the split from its device's log.
struct Samples {
  std::vector<double> us, hand_over, device_late, reader;
  int failures = 0;

  void Add(Clock::time_point start, Clock::time_point end, bool ok, VirtualDevice& device,
           Clock::duration wire) {
    if (!ok) {
      ++failures;
      return;
    }
    us.push_back(Us(end - start));
    const auto log = device.Log();
    if (!log.empty() && log.back().reply_end) {
      const auto& e = log.back();
      hand_over.push_back(Us(e.first_byte - start));
      device_late.push_back(Us(*e.reply_end - (e.first_byte + wire)));
      reader.push_back(Us(end - *e.reply_end));
    }
  }
};

// What the device made of the last exchange, for a failure's report.
std::string DeviceSaw(VirtualDevice& device) {
  const auto log = device.Log();
  if (log.empty()) {
    return "the device logged no frame";
  }
  const FrameLogEntry& e = log.back();
  std::string out = "the device logged " + std::to_string(log.size()) + " frame(s), the last ";
  if (!e.reply_end) {
    return out + (e.complete ? "unanswered" : "incomplete");
  }
  return out + "answered, its last byte " +
         std::to_string(static_cast<long long>(Us(*e.reply_end - e.first_byte))) +
         " us after its first";
}

std::unique_ptr<VirtualDevice> StartDevice(std::string& path) {
  DeviceOptions options;
  options.id = kId;
  options.pace = true;
  auto device = std::make_unique<VirtualDevice>(options);
  path = device->Start();
  return device;
}

bool OpenComm(TCommX& comm, const std::string& path, bool direct) {
  comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  comm.SetPortNo(1);
  SetBusLine(comm, kTimeOutMs);
  if (direct) {
    comm.SetSettlePauses(false);
    comm.SetDirect(true);
  }
  try {
    comm.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e.what());
    return false;
  }
  return true;
}

bool bars_met = true;

// Prints one bar and whether it is met.
void Bar(const char* what, double ratio, double bar, int failures) {
  const bool met = failures == 0 && ratio > 0 && ratio <= bar;
  bars_met = bars_met && met;
  std::printf("  %-44s %6.3f  <= %.2f  %s", what, ratio, bar, met ? "PASS" : "FAIL");
  if (failures) {
    std::printf("  (%d failed exchanges)", failures);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  // As the window and the command line do: a timed wait ends when it should.
  const bool default_slack = argc > 2 && std::string(argv[2]) == "--default-slack";
  if (!default_slack) {
    UseFineTimerSlack();
  }
  constexpr auto kQuietPause = std::chrono::microseconds(500);
  const auto pause = [&] {
    const auto until = Clock::now() + kQuietPause;
    while (Clock::now() < until) {
    }
  };

  std::string window_path, direct_path, plain_path;
  auto window_device = StartDevice(window_path);
  auto direct_device = StartDevice(direct_path);
  auto plain_device = StartDevice(plain_path);
  TCommX window, direct;
  if (!OpenComm(window, window_path, false) || !OpenComm(direct, direct_path, true)) {
    return 2;
  }
  PlainClient plain(plain_path);
  if (!plain.Ok()) {
    std::fprintf(stderr, "cannot open %s\n", plain_path.c_str());
    return 2;
  }

  const std::int32_t idx = IndexForId(kId);
  const Exchange exchanges[] = {
      {"block read", BlockReadFrame(idx), kBlockReadReplyLength, 1.05},
      {"stretch read", StretchReadFrame(idx), kStretchReadReplyLength, 1.15},
      {"free", FreeFrame(idx), kFreeReplyLength, 1.15},
  };
  const Clock::duration quiet_window = 2 * LineTime(1);

  std::printf(
      "%d repetitions each; wire = reply bytes x 11 bits / 115200 s; quiet window %.0f us; %s "
      "timer slack\n",
      reps, Us(quiet_window), default_slack ? "the system's" : "1 us");
  std::printf("%-13s %-7s %4s %8s %9s %9s %7s %7s\n", "exchange", "client", "N", "wire us",
              "median us", "hand-over", "device", "reader");
  for (const Exchange& x : exchanges) {
    const Clock::duration wire = LineTime(x.reply_length);
    Samples w, d, p, w2, d2;
    for (int i = -20; i < reps; ++i) {  // the first 20 warm up
      const bool keep = i >= 0;
      // One at a time on a quiet line, each client in turn.
      window_device->ClearLog();
      pause();
      auto start = Clock::now();
      Transfer t = TransactDetailed(window, x.frame, x.reply_length);
      auto end = Clock::now();
      if (!t.Ok()) {
        std::fprintf(stderr, "%s window: %s; %s\n", x.name, TransferResultName(t.result),
                     DeviceSaw(*window_device).c_str());
      }
      if (keep) {
        w.Add(start, end, t.Ok(), *window_device, wire);
      }
      direct_device->ClearLog();
      pause();
      start = Clock::now();
      t = TransactDetailed(direct, x.frame, x.reply_length);
      end = Clock::now();
      if (!t.Ok()) {
        std::fprintf(stderr, "%s direct: %s; %s\n", x.name, TransferResultName(t.result),
                     DeviceSaw(*direct_device).c_str());
      }
      if (keep) {
        d.Add(start, end, t.Ok(), *direct_device, wire);
      }
      plain_device->ClearLog();
      plain.Flush();
      pause();
      start = Clock::now();
      const Bytes reply = plain.Exchange(x.frame, x.reply_length);
      end = Clock::now();
      if (keep) {
        const bool ok = reply.size() == static_cast<std::size_t>(x.reply_length) &&
                        std::equal(x.frame.begin(), x.frame.end(), reply.begin());
        p.Add(start, end, ok, *plain_device, wire);
      }
      // Right behind another: the second of two is timed.
      for (auto [comm, device, samples] : {std::tuple{&window, window_device.get(), &w2},
                                           std::tuple{&direct, direct_device.get(), &d2}}) {
        device->ClearLog();
        pause();
        const Transfer first = TransactDetailed(*comm, x.frame, x.reply_length);
        start = Clock::now();
        t = TransactDetailed(*comm, x.frame, x.reply_length);
        end = Clock::now();
        const bool ok = first.Ok() && t.Ok() && t.discarded == 0;
        if (!ok) {
          std::fprintf(stderr, "%s back to back: %s then %s, %zu bytes discarded; %s\n", x.name,
                       TransferResultName(first.result), TransferResultName(t.result), t.discarded,
                       DeviceSaw(*device).c_str());
        }
        if (keep) {
          samples->Add(start, end, ok, *device, wire);
        }
      }
    }
    const auto row = [&](const char* client, const Samples& s) {
      std::printf("%-13s %-7s %4d %8.1f %9.1f %9.1f %7.1f %7.1f", x.name, client, x.reply_length,
                  Us(wire), Median(s.us), Median(s.hand_over), Median(s.device_late),
                  Median(s.reader));
      if (s.failures) {
        std::printf("  (%d failed)", s.failures);
      }
      std::printf("\n");
    };
    row("window", w);
    row("direct", d);
    row("plain", p);
    row("window2", w2);
    row("direct2", d2);
    std::printf("  %-44s %6.3f  (plain / wire; back to back: %.3f with the quiet window)\n",
                "the floor in this run", Median(p.us) / Us(wire),
                (Median(p.us) + Us(quiet_window)) / Us(wire + quiet_window));
    Bar("window / wire", Median(w.us) / Us(wire), x.wire_bar, w.failures);
    Bar("direct / wire", Median(d.us) / Us(wire), x.wire_bar, d.failures);
    Bar("window / plain client", Median(w.us) / Median(p.us), 1.03, w.failures);
    Bar("direct / plain client", Median(d.us) / Median(p.us), 1.03, d.failures);
    Bar("window back to back / (wire + quiet window)", Median(w2.us) / Us(wire + quiet_window),
        1.10, w2.failures);
    Bar("direct back to back / (wire + quiet window)", Median(d2.us) / Us(wire + quiet_window),
        1.10, d2.failures);
  }
  window.Close();
  direct.Close();
  window_device->Stop();
  direct_device->Stop();
  plain_device->Stop();
  std::printf("%s\n", bars_met ? "all bars met" : "a bar was missed");
  return bars_met ? 0 : 1;
}
