// The player against a chain of 1, 3 and 18 servos on the paced virtual device.
//   throughput: position frames a second to each joint that the player reaches, asked for more
//     than the bus carries (so held to what it measured), over what the wire carries: one
//     position exchange is 6 characters (frame, echo and answer) of 11 bits at 115200 bit/s.
//     Bar: at least 0.8.
//   timing: at 50 frames a second, the 99th percentile of how late frames went out against
//     their schedule, over one frame period. Bar: below 1.
//   time kept: at 50 frames a second, how long the play took over its sequence's time.
//     Bar: 0.9 to 1.1.
// Usage: motion_bench [RUNS]   (default 3). Exit code 1 when a median misses its bar.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/device/hold.h"
#include "core/motion/player.h"
#include "core/serial/comm_x.h"
#include "core/serial/timer_slack.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;

constexpr double kThroughputBar = 0.8;
constexpr double kLatenessBar = 1.0;
constexpr double kTimeKeptLow = 0.9;
constexpr double kTimeKeptHigh = 1.1;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Motion Sway(const std::vector<std::int32_t>& ids) {
  Motion m;
  m.ids = ids;
  m.poses = {{"left", std::vector<std::int32_t>(ids.size(), 6500), 0},
             {"right", std::vector<std::int32_t>(ids.size(), 8500), 0}};
  m.steps = {{"left", 500, 0}, {"right", 500, 0}};
  return m;
}

struct Run {
  double throughput = 0;
  double lateness = 0;
  double time_kept = 0;
  std::int32_t rate = 0;
};

Run Measure(DeviceBus& bus, const std::vector<std::int32_t>& ids) {
  Run out;
  std::vector<std::int32_t> start;
  for (const HeldJoint& j : HoldJoints(bus, ids)) {
    if (!j.Ok()) {
      std::fprintf(stderr, "motion_bench: ID %d does not answer\n", j.id);
      std::exit(2);
    }
    start.push_back(j.target);
  }
  const Motion motion = Sway(ids);
  const std::chrono::nanoseconds wire = PositionExchangeWireTime(bus.CharacterTime());
  const std::chrono::nanoseconds measured = MeasurePositionExchange(bus, ids, start);
  const auto slot = std::max(wire, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                       measured.count() * kMeasuredExchangeMargin)));

  // As fast as the bus carries.
  PlayOptions fast;
  fast.rate = HeldRate(1'000'000, ids.size(), slot);
  fast.slot = slot;
  const PlayStats fast_stats = PlayMotion(bus, motion, start, fast);
  const double per_id = static_cast<double>(fast_stats.frames) / static_cast<double>(ids.size()) /
                        (fast_stats.duration_ms / 1000.0);
  const double wire_per_id = 1e9 / (static_cast<double>(wire.count()) * ids.size());
  out.throughput = per_id / wire_per_id;
  out.rate = fast.rate;

  // On time at the default rate.
  std::vector<double> late;
  PlayOptions timed;
  timed.rate = kDefaultMotionRate;
  timed.slot = slot;
  timed.on_frame = [&](const PlayedFrame& f) { late.push_back(f.at_ms - f.due_ms); };
  const PlayStats timed_stats = PlayMotion(bus, motion, fast_stats.last_targets, timed);
  out.time_kept = timed_stats.duration_ms / static_cast<double>(motion.SequenceMs());
  std::sort(late.begin(), late.end());
  const double p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  out.lateness = std::max(0.0, p99) / (1000.0 / kDefaultMotionRate);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  UseFineTimerSlack();  // as the programs do
  bool ok = true;
  std::printf("%-6s %-10s %-22s %-23s %s\n", "IDS", "RATE", "FRAMES/WIRE (>= 0.8)",
              "P99 LATE/PERIOD (< 1)", "TIME/SEQUENCE (0.9..1.1)");
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{18}}) {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
      ids.push_back(static_cast<std::int32_t>(i + 1));
    }
    DeviceOptions options;
    options.ids = ids;
    options.chain = true;
    options.pace = true;
    VirtualDevice device(options);
    const std::string path = device.Start();
    TCommX comm;
    comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
    SetBusLine(comm, 100);
    comm.SetSettlePauses(false);
    comm.SetDirect(true);
    comm.Open();
    DeviceBus bus(comm, path);

    std::vector<double> throughput;
    std::vector<double> lateness;
    std::vector<double> time_kept;
    std::int32_t rate = 0;
    for (int r = 0; r < runs; ++r) {
      const Run run = Measure(bus, ids);
      throughput.push_back(run.throughput);
      lateness.push_back(run.lateness);
      time_kept.push_back(run.time_kept);
      rate = run.rate;
    }
    const double t = Median(throughput);
    const double l = Median(lateness);
    const double k = Median(time_kept);
    const bool pass =
        t >= kThroughputBar && l < kLatenessBar && k >= kTimeKeptLow && k <= kTimeKeptHigh;
    ok = ok && pass;
    std::printf("%-6zu %-10d %-22.3f %-23.3f %.3f%s\n", count, rate, t, l, k,
                pass ? "" : "   MISSED");
    comm.Close();
    device.Stop();
  }
  return ok ? 0 : 1;
}
