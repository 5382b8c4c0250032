// The scope's sampling against the paced virtual device (one servo, then a chain of three):
// positions a second per ID, over what the wire allows (each free frame and its answer, echo
// included, take 6 bytes x 11 bits at 115200 bit/s; N IDs share the line). The bar is 0.8 of the
// wire's rate. Usage: scope_bench [SECONDS]   (default 3 per run). Exit code 1 when a bar is
// missed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/frames.h"
#include "scope/bus_worker.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using Clock = std::chrono::steady_clock;

constexpr double kBar = 0.8;

// Samples a second for each of `ids`, sampled for `seconds` on the device at `path`.
std::map<std::int32_t, double> Rates(const std::string& path, const std::vector<std::int32_t>& ids,
                                     double seconds) {
  std::string failure = "?";
  bool opened = false;
  BusWorker::Callbacks callbacks;
  callbacks.opened = [&](const std::string& error) {
    failure = error;
    opened = true;
  };
  BusWorker worker(path, nullptr, callbacks);
  worker.Sample(ids);
  // The first round goes limp and settles; count from a full second on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  worker.TakeSamples();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::vector<PositionSample> samples = worker.TakeSamples();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  worker.Sample({});
  std::map<std::int32_t, double> rates;
  for (std::int32_t id : ids) {
    rates[id] = 0;
  }
  for (const PositionSample& sample : samples) {
    rates[sample.id] += 1 / elapsed;
  }
  if (!opened || !failure.empty()) {
    std::fprintf(stderr, "scope_bench: %s: %s\n", path.c_str(), failure.c_str());
  }
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  const double exchange =
      std::chrono::duration<double>(LineTime(kFreeReplyLength)).count();  // seconds on the wire
  bool pass = true;

  const std::vector<std::vector<std::int32_t>> runs = {{1}, {1, 2, 3}};
  for (const std::vector<std::int32_t>& ids : runs) {
    DeviceOptions options;
    options.id = ids.front();
    options.ids = ids;  // a chain of servos on the one line
    options.pace = true;
    VirtualDevice device(options);
    const std::string path = device.Start();
    const std::map<std::int32_t, double> rates = Rates(path, ids, seconds);
    device.Stop();
    const double wire = 1 / (exchange * static_cast<double>(ids.size()));
    for (const auto& [id, rate] : rates) {
      const double ratio = rate / wire;
      const bool ok = ratio >= kBar;
      pass = pass && ok;
      std::printf("%zu ID(s), ID %2d: %7.1f samples/s, wire %7.1f/s, ratio %.3f (bar %.2f) %s\n",
                  ids.size(), id, rate, wire, ratio, kBar, ok ? "PASS" : "FAIL");
    }
  }
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
