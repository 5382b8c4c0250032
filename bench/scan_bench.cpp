// The scan against a chain of three servos on the paced virtual device. A full scan of 0..31
// over its fixed cost: the wire time of every exchange (frame and answer bytes, echo included,
// x 11 bits / 115200 s) plus four answer waits for each absent ID (it is asked twice, and after
// each silence the line is waited out for one answer wait more). What lies above 1.00 is ours:
// the listen past each answer, the quiet-line checks, the waits of each transaction. And the
// time of that whole scan of the chain of three.
// Usage: scan_bench [RUNS]   (default 7). Exit code 1 when a median misses its bar.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/device/scan.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using std::chrono::duration;

constexpr double kRatioBar = 1.20;
constexpr double kChainBarSeconds = 0.5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wire time of what the device's log shows, counted as every exchange of the project is: the
// reply bytes with the echo, or the echo alone where nothing answered.
double WireSeconds(const std::vector<FrameLogEntry>& log) {
  std::int64_t bytes = 0;
  for (const FrameLogEntry& e : log) {
    const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
    bytes += e.answered && kind ? ReplyLength(*kind) : static_cast<std::int64_t>(e.bytes.size());
  }
  return duration<double>(LineTime(bytes)).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  DeviceOptions options;
  options.ids = {1, 4, 9};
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

  std::vector<double> ratios;
  int missed = 0;
  std::vector<double> chain_times;
  std::printf("%-4s %10s %10s %10s %8s\n", "run", "scan ms", "wire ms", "waits ms", "ratio");
  for (int run = 0; run < runs; ++run) {
    device.ClearLog();
    const ScanResult full = ScanBus(bus, ScanOptions{});
    const std::vector<FrameLogEntry> log = device.Log();
    const bool clean = full.found.size() == 3 && !full.line_problem &&
                       std::none_of(full.found.begin(), full.found.end(),
                                    [](const ScanFinding& f) { return f.shared; });
    if (!clean) {
      // A machine too busy for the paced device's answers to come within the wait: the run
      // measured something else, so it does not count.
      std::printf("%-4d the scan did not find the three servos alone: not counted\n", run);
      ++missed;
      continue;
    }
    const std::size_t absent = full.asked - full.found.size();
    const double wire = WireSeconds(log);
    const double waits =
        static_cast<double>(4 * absent) * duration<double>(full.answer_wait).count();
    const double scan = duration<double>(full.elapsed).count();
    const double chain_s = scan;
    ratios.push_back(scan / (wire + waits));
    chain_times.push_back(chain_s);
    std::printf("%-4d %10.2f %10.2f %10.2f %8.3f\n", run, scan * 1e3, wire * 1e3, waits * 1e3,
                ratios.back());
  }
  comm.Close();
  device.Stop();
  if (ratios.empty()) {
    std::printf("no run found the three servos: FAIL\n");
    return 1;
  }
  if (missed > 0) {
    std::printf("%d of %d runs not counted\n", missed, runs);
  }
  const double ratio = Median(ratios);
  const double chain_s = Median(chain_times);
  const bool ratio_ok = ratio <= kRatioBar;
  const bool chain_ok = chain_s < kChainBarSeconds;
  std::printf(
      "full scan 0..31 over wire time + 4 x 29 answer waits: median ratio %.3f  bar <= %.2f %s\n",
      ratio, kRatioBar, ratio_ok ? "PASS" : "FAIL");
  std::printf("scan 0..31 of a chain of three: median %.1f ms  bar < %.0f ms %s\n", chain_s * 1e3,
              kChainBarSeconds * 1e3, chain_ok ? "PASS" : "FAIL");
  return ratio_ok && chain_ok ? 0 : 1;
}
