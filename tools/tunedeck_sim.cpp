// tunedeck-sim: the virtual servo on a pseudo-terminal, reachable through a symbolic link.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/virtual_device.h"

int main(int argc, char** argv) {
  using namespace tunedeck;
  SimCommandLine cl;
  std::string error;
  if (!ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc), cl, error)) {
    std::fprintf(stderr, "tunedeck-sim: %s\n%s", error.c_str(), kSimUsage);
    return 2;
  }
  if (cl.help) {
    std::fputs(kSimUsage, stdout);
    return 0;
  }
  DeviceOptions options = cl.options;
  const std::string& link = cl.link;
  const std::string& log_path = cl.log_path;
  const std::vector<Fault>& faults = cl.faults;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, &std::fclose);
  if (!log_path.empty()) {
    log.reset(std::fopen(log_path.c_str(), "w"));
    if (!log) {
      std::fprintf(stderr, "tunedeck-sim: cannot open %s: %s\n", log_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::FILE* f = log.get();
    options.on_frame = [f](const FrameLogEntry& entry) {
      std::fprintf(f, "%s\n", HexBytes(entry.bytes).c_str());
      std::fflush(f);
    };
  }

  // Only a symbolic link may be replaced; never someone's file.
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "tunedeck-sim: %s exists and is not a symbolic link\n", link.c_str());
      return 1;
    }
    ::unlink(link.c_str());
  }

  // The signals are taken by sigwait below; block them before the serving thread starts so it
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  VirtualDevice device(options);
  for (const auto& fault : faults) {
    device.InjectFault(fault);
  }
  std::string path;
  try {
    path = device.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunedeck-sim: %s\n", e.what());
    return 1;
  }
  if (::symlink(path.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "tunedeck-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  device.Stop();
  ::unlink(link.c_str());
  return 0;
}
