// Whole tunedeck-cli processes against the paced virtual device: for `read --id 1` and for
// `program FILE --id 1`, the median of the process's wall time (fork to exit) over the wire time
// of the exchanges it ran (reply bytes, echo included, x 11 bits / 115200 s, from the device's
// log). A command line is judged by its whole run: start-up, port open and close included.
// Usage: cli_bench [RUNS]   (default 30). Exit code 1 when the read's median ratio is above 3.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/virtual_device.h"

namespace {

using namespace tunedeck;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time of one process, in microseconds; negative when it did not exit with 0.
double TimeRun(const std::vector<std::string>& args) {
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// Wire time of every exchange the device saw since the log was cleared.
double WireMicros(const VirtualDevice& device) {
  std::int64_t bytes = 0;
  for (const FrameLogEntry& e : device.Log()) {
    if (const auto kind = ClassifyFrame(e.bytes)) {
      bytes += ReplyLength(*kind);
    }
  }
  return std::chrono::duration<double, std::micro>(LineTime(bytes)).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  DeviceOptions options;
  options.id = 1;
  VirtualDevice device(options);
  const std::string port = device.Start();

  char dir[] = "/tmp/tunedeck_cli_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return 1;
  }
  const std::string file = std::string(dir) + "/bench.VXP";
  std::ofstream(file, std::ios::binary) << "[Corvane]\r\nSTR1=80\r\nSPD1=90\r\n";
  // program keeps a snapshot of every block it replaces: here, not in the user's home.
  setenv("XDG_STATE_HOME", (std::string(dir) + "/state").c_str(), 1);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    double bar;
  };
  const Case cases[] = {
      {"read --id 1", {TUNEDECK_CLI_PATH, "--port", port, "read", "--id", "1"}, 3.0},
      {"program FILE --id 1", {TUNEDECK_CLI_PATH, "--port", port, "program", file, "--id", "1"}, 0},
  };
  // What starting any process costs on this machine right now (its load shows here).
  std::vector<double> starts;
  for (int i = 0; i < runs; ++i) {
    starts.push_back(TimeRun({"/bin/true"}));
  }
  std::printf("process start (/bin/true): median %.0f us\n", Median(starts));
  bool ok = true;
  std::printf("%-22s %10s %10s %8s %6s\n", "command", "wall us", "wire us", "ratio", "bar");
  for (const Case& c : cases) {
    std::vector<double> ratios, walls, wires;
    for (int i = 0; i < runs; ++i) {
      device.ClearLog();
      const double wall = TimeRun(c.args);
      if (wall < 0) {
        std::printf("%s: the command failed\n", c.name);
        return 1;
      }
      const double wire = WireMicros(device);
      walls.push_back(wall);
      wires.push_back(wire);
      ratios.push_back(wall / wire);
    }
    const double ratio = Median(ratios);
    const bool met = c.bar == 0 || ratio <= c.bar;
    ok = ok && met;
    char bar[16] = "-";
    if (c.bar > 0) {
      std::snprintf(bar, sizeof bar, "%.2f", c.bar);
    }
    std::printf("%-22s %10.0f %10.0f %8.2f %6s%s\n", c.name, Median(walls), Median(wires), ratio,
                bar, met ? "" : "  MISSED");
    std::printf("%-22s %10.0f %10s %8.2f   (wall less the process start)\n", "",
                Median(walls) - Median(starts), "",
                (Median(walls) - Median(starts)) / Median(wires));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  device.Stop();
  return ok ? 0 : 1;
}
