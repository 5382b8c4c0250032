// The assembly line's own time per joint against the paced virtual device: from the moment the
// servo answers the ID read to the joint's result line, over the fixed cost the protocol imposes
// on it (the ID write's 500 ms pause plus the wire time of the joint's exchanges, reply bytes
// with the echo x 11 bits / 115200 s). What lies above 1.00 is ours: the second-device listen,
// the snapshot and progress files, the waits of each transaction. Servos are swapped in
// process, as the person at the station would, each arriving with the factory ID 1.
// Usage: line_bench [JOINTS]   (default 12). Exit code 1 when the median misses 1.10.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/device/sequences.h"
#include "core/line/station.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using Clock = std::chrono::steady_clock;

class BenchPrompt : public StationPrompt {
 public:
  explicit BenchPrompt(VirtualDevice& device) : device_(device) {}
  bool AskConnect(const ProfileJoint&) override { return true; }
  void Say(const std::string& text) override {
    if (text.rfind("Connect the servo", 0) == 0) {
      device_.Attach(1, VirtualDevice::DefaultBlock());
    } else if (text.rfind("Disconnect the servo", 0) == 0) {
      device_.Detach();
    }
  }
  void ShowResult(const JointReport& report) override { shown.push_back({report, Clock::now()}); }
  FailureChoice AskFailure(const ProfileJoint&, const std::string&) override {
    return FailureChoice::kSkip;
  }
  bool Stopped() override { return false; }

  struct Shown {
    JointReport report;
    Clock::time_point at;
  };
  std::vector<Shown> shown;

 private:
  VirtualDevice& device_;
};

}  // namespace

int main(int argc, char** argv) {
  const int joints = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  namespace fs = std::filesystem;
  char dir_name[] = "/tmp/tunedeck_line_bench_XXXXXX";
  if (mkdtemp(dir_name) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path dir = dir_name;
  std::ofstream(dir / "joint.VXP") << "[Corvane]\r\nSTR1=90\r\nSPD1=50\r\nSAF=180\r\nREVERSE=1\r\n";
  {
    std::ofstream profile(dir / "robot.ini");
    profile << "[Robot]\nName=bench\n";
    for (int i = 0; i < joints; ++i) {
      profile << "[Joint.j" << i << "]\nID=" << (2 + i % 30)
              << "\nFile=joint.VXP\nOffset=" << (120 + i) << "\n";
    }
  }
  const ProfileLoad load = LoadProfile((dir / "robot.ini").string());
  if (!load.ok()) {
    std::fprintf(stderr, "%s\n", load.errors.front().c_str());
    return 2;
  }

  DeviceOptions options;
  options.pace = true;
  VirtualDevice device(options);
  const std::string path = device.Start();
  device.Detach();
  TCommX comm;
  comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  comm.SetPortNo(1);
  SetBusLine(comm, 100);
  comm.SetSettlePauses(false);
  try {
    comm.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e.what());
    return 2;
  }
  DeviceBus bus(comm, path);
  BenchPrompt prompt(device);
  SystemStationClock clock;
  StationOptions station;
  station.yes = true;
  station.wait = std::chrono::seconds(10);
  station.snapshot_folder = (dir / "snapshots").string();
  const LineReport report = RunLine(load.profile, bus, prompt, clock, station);
  const std::vector<FrameLogEntry> log = device.Log();
  comm.Close();
  device.Stop();

  std::printf(
      "%d joints; fixed cost = ID write pause 500 ms + wire time of the joint's exchanges\n",
      joints);
  std::printf("%-6s %-10s %9s %9s %9s %7s\n", "joint", "result", "ours ms", "wire ms", "fixed ms",
              "ratio");
  std::vector<double> ratios;
  for (const BenchPrompt::Shown& s : prompt.shown) {
    const JointReport& r = s.report;
    if (!r.answered || !r.Ok()) {
      std::printf("%-6s %-10s %s\n", r.joint.c_str(), JointStatusName(r.status), r.verify.c_str());
      continue;
    }
    std::int64_t reply_bytes = 0;
    for (const FrameLogEntry& e : log) {
      if (e.complete && e.first_byte >= *r.answered && e.first_byte <= s.at) {
        if (const auto kind = ClassifyFrame(e.bytes)) {
          reply_bytes += ReplyLength(*kind);
        }
      }
    }
    const double wire = std::chrono::duration<double, std::milli>(LineTime(reply_bytes)).count();
    const double fixed = wire + std::chrono::duration<double, std::milli>(kIdWritePause).count();
    const double ours = std::chrono::duration<double, std::milli>(s.at - *r.answered).count();
    ratios.push_back(ours / fixed);
    std::printf("%-6s %-10s %9.2f %9.2f %9.2f %7.3f\n", r.joint.c_str(), JointStatusName(r.status),
                ours, wire, fixed, ours / fixed);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ratios.empty()) {
    std::printf("no joint was set up\n");
    return 1;
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  const bool met = median <= 1.10 && report.RunOk();
  std::printf("median ratio %.3f (min %.3f, max %.3f)  bar <= 1.10 %s\n", median, ratios.front(),
              ratios.back(), met ? "met" : "MISSED");
  return met ? 0 : 1;
}
