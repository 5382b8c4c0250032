// The transaction against the paced virtual device, over a pseudo-terminal, with the window's
// port settings (115200 baud, even parity, 100 ms receive time-out). For each exchange it prints
// the round trip over its wire time (reply bytes, echo included, x 11 bits / 115200 s), and where
// the time beyond the wire goes:
//   hand-over  from the start of the transaction to the frame's arrival at the device (purge,
//              queueing, the transmit thread's wake-up and write);
//   device     how far the device's last byte left behind its ideal time (frame arrival plus
//              the wire time), i.e. the device's own wake-ups;
//   reader     from the device's last byte to the end of the transaction (the reader's wait
//              and wake-up).
// Each repetition starts on a line that has been quiet for half a millisecond, as a command of
// the user's does; the pause (a busy wait, so the timed part does not start with a wake-up from
// sleep) is not timed. A transaction right behind another first lets the line
// fall quiet (two character times since the last byte), so the back-to-back rows show what that
// wait costs on a clean line.
// Usage: transaction_bench [REPETITIONS]   (default 400). Exit code 1 when a bar is missed.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/protocol/transaction.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Exchange {
  const char* name;
  Frame frame;
  std::int32_t reply_length;
  double bar;
};

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  constexpr std::int32_t kId = 1;
  constexpr auto kQuietPause = std::chrono::microseconds(500);
  const auto pause = [&] {
    const auto until = Clock::now() + kQuietPause;
    while (Clock::now() < until) {
    }
  };

  DeviceOptions options;
  options.id = kId;
  options.pace = true;
  VirtualDevice device(options);
  const std::string path = device.Start();

  TCommX comm;
  comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  comm.SetPortNo(1);
  SetBusLine(comm, 100);
  try {
    comm.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e.what());
    return 2;
  }

  const std::int32_t idx = IndexForId(kId);
  const Exchange exchanges[] = {
      {"block read", BlockReadFrame(idx), kBlockReadReplyLength, 1.10},
      {"stretch read", StretchReadFrame(idx), kStretchReadReplyLength, 1.30},
      {"free", FreeFrame(idx), kFreeReplyLength, 1.30},
  };

  std::printf("%d repetitions each; wire time = reply bytes x 11 bits / 115200 s\n", reps);
  std::printf("%-13s %4s %9s %7s %7s %7s %7s  %-27s %s\n", "exchange", "N", "wire us", "median",
              "p90", "min", "max", "median us: hand/dev/reader", "bar");
  bool all_met = true;
  for (const Exchange& x : exchanges) {
    const auto wire = LineTime(x.reply_length);
    std::vector<double> ratios, hand_over, device_late, reader;
    int failures = 0;
    for (int i = -20; i < reps; ++i) {  // the first 20 warm up
      device.ClearLog();
      pause();
      const auto start = Clock::now();
      const Reply r = Transact(comm, x.frame, x.reply_length);
      const auto end = Clock::now();
      if (i < 0) {
        continue;
      }
      if (r.size() != static_cast<std::size_t>(x.reply_length)) {
        ++failures;
        continue;
      }
      ratios.push_back(std::chrono::duration<double>(end - start) /
                       std::chrono::duration<double>(wire));
      const auto log = device.Log();
      if (!log.empty() && log.front().reply_end) {
        const auto& e = log.front();
        hand_over.push_back(Us(e.first_byte - start));
        device_late.push_back(Us(*e.reply_end - (e.first_byte + wire)));
        reader.push_back(Us(end - *e.reply_end));
      }
    }
    const double median = Quantile(ratios, 0.5);
    const bool met = failures == 0 && median <= x.bar;
    all_met = all_met && met;
    char split[64];
    std::snprintf(split, sizeof split, "%.0f / %.0f / %.0f", Quantile(hand_over, 0.5),
                  Quantile(device_late, 0.5), Quantile(reader, 0.5));
    std::printf("%-13s %4d %9.1f %7.3f %7.3f %7.3f %7.3f  %-27s <= %.2f %s", x.name, x.reply_length,
                Us(wire), median, Quantile(ratios, 0.9), Quantile(ratios, 0.0),
                Quantile(ratios, 1.0), split, x.bar, met ? "met" : "MISSED");
    if (failures) {
      std::printf(" (%d short replies)", failures);
    }
    std::printf("\n");
  }
  // Right behind another exchange: the quiet wait's cost on a clean line (not held to a bar).
  for (const Exchange& x : exchanges) {
    std::vector<double> ratios, hand_over;
    std::int32_t failures = 0;
    std::size_t discarded = 0;
    for (int i = -20; i < reps; ++i) {
      device.ClearLog();
      pause();
      Transact(comm, x.frame, x.reply_length);
      const auto start = Clock::now();
      const Transfer t = TransactDetailed(comm, x.frame, x.reply_length);
      const auto end = Clock::now();
      if (i < 0) {
        continue;
      }
      discarded += t.discarded;
      if (!t.Ok()) {
        ++failures;
        continue;
      }
      ratios.push_back(std::chrono::duration<double>(end - start) /
                       std::chrono::duration<double>(LineTime(x.reply_length)));
      const auto log = device.Log();
      if (log.size() == 2) {
        hand_over.push_back(Us(log.back().first_byte - start));
      }
    }
    std::printf(
        "%-13s back to back: median %.3f p90 %.3f, hand-over %.0f us (quiet wait %.0f us at "
        "most); %d failed, %zu bytes discarded\n",
        x.name, Quantile(ratios, 0.5), Quantile(ratios, 0.9), Quantile(hand_over, 0.5),
        Us(2 * LineTime(1)), failures, discarded);
  }
  // The same steps as the transaction, timed one by one, for the short exchange.
  {
    const Exchange& x = exchanges[1];
    std::vector<double> look, yield, purge, queue, transmit, late, read;
    for (int i = 0; i < reps; ++i) {
      device.ClearLog();
      pause();
      const auto q0 = Clock::now();
      std::uint8_t sink[kMaxReplyLength];
      if (comm.ReadBufferUntil(sink, kMaxReplyLength, Clock::time_point::min()) != 0) {
        continue;
      }
      const auto t0 = Clock::now();
      sched_yield();
      const auto t1 = Clock::now();
      comm.PurgeReceive();
      const auto t2 = Clock::now();
      comm.SendText(std::string(x.frame.begin(), x.frame.end()));
      const auto t3 = Clock::now();
      std::uint8_t buf[kMaxReplyLength];
      const std::int32_t n =
          comm.ReadBufferUntil(buf, x.reply_length, t3 + std::chrono::milliseconds(100));
      const auto t4 = Clock::now();
      const auto log = device.Log();
      if (n != x.reply_length || log.empty() || !log.front().reply_end) {
        continue;
      }
      const auto& e = log.front();
      look.push_back(Us(t0 - q0));
      yield.push_back(Us(t1 - t0));
      purge.push_back(Us(t2 - t1));
      queue.push_back(Us(t3 - t2));
      transmit.push_back(Us(e.first_byte - t3));
      late.push_back(Us(*e.reply_end - (e.first_byte + LineTime(x.reply_length))));
      read.push_back(Us(t4 - *e.reply_end));
    }
    auto row = [](const char* what, const std::vector<double>& v) {
      std::printf("  %-44s median %7.1f us  p90 %7.1f us\n", what, Quantile(v, 0.5),
                  Quantile(v, 0.9));
    };
    std::printf("%s, step by step:\n", x.name);
    row("look at the input (quiet line: no wait)", look);
    row("yield", yield);
    row("PurgeReceive", purge);
    row("SendText (queueing)", queue);
    row("transmit thread + write + device wake-up", transmit);
    row("device's last byte behind its ideal time", late);
    row("last byte written -> read returns", read);
  }
  comm.Close();

  // The floor: the same short exchange through a plain raw descriptor (write, then poll and
  // read until the reply is in), so the component's share shows as the difference.
  {
    const Exchange& x = exchanges[1];
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    std::vector<double> ratios, wake, read;
    for (int i = 0; fd >= 0 && i < reps; ++i) {
      device.ClearLog();
      ::tcflush(fd, TCIFLUSH);
      const auto t0 = Clock::now();
      if (::write(fd, x.frame.data(), x.frame.size()) != static_cast<ssize_t>(x.frame.size())) {
        break;
      }
      std::uint8_t buf[kMaxReplyLength];
      std::int32_t got = 0;
      const auto deadline = t0 + std::chrono::milliseconds(100);
      while (got < x.reply_length && Clock::now() < deadline) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 100) > 0) {
          const ssize_t n = ::read(fd, buf + got, static_cast<std::size_t>(x.reply_length - got));
          got += n > 0 ? static_cast<std::int32_t>(n) : 0;
        }
      }
      const auto t1 = Clock::now();
      const auto log = device.Log();
      if (got != x.reply_length || log.empty() || !log.front().reply_end) {
        continue;
      }
      ratios.push_back(std::chrono::duration<double>(t1 - t0) /
                       std::chrono::duration<double>(LineTime(x.reply_length)));
      wake.push_back(Us(log.front().first_byte - t0));
      read.push_back(Us(t1 - *log.front().reply_end));
    }
    if (fd >= 0) {
      ::close(fd);
    }
    std::printf(
        "%s through a raw descriptor: median %.3f p90 %.3f; write -> device %.1f us, "
        "last byte -> read returns %.1f us (medians)\n",
        x.name, Quantile(ratios, 0.5), Quantile(ratios, 0.9), Quantile(wake, 0.5),
        Quantile(read, 0.5));
  }
  device.Stop();
  return all_met ? 0 : 1;
}
