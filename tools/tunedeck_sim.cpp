// tunedeck-sim: the virtual servo on a pseudo-terminal, reachable through a symbolic link.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "build_info.h"
#include "sim/command_line.h"
#include "sim/control.h"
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
  if (cl.version) {
    std::printf("tunedeck-sim %s (built %s)\n", kVersion, kBuildDate);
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

  // Commands swap the servo on the line while the port is in use; the signals end the run.
  int control = -1;
  if (cl.control == "-") {
    control = 0;
  } else if (!cl.control.empty()) {
    // Read and write: the FIFO stays open when a writer closes it, so writers may come and go.
    control = ::open(cl.control.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0) {
      std::fprintf(stderr, "tunedeck-sim: cannot open %s: %s\n", cl.control.c_str(),
                   std::strerror(errno));
      device.Stop();
      ::unlink(link.c_str());
      return 1;
    }
  }
  const int sigfd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  std::string pending;
  for (bool running = true; running;) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, control >= 0 ? 2 : 1, -1) < 0) {
      continue;
    }
    if (fds[0].revents & POLLIN) {
      running = false;
      continue;
    }
    if (control >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[1024];
      const ssize_t n = ::read(control, buf, sizeof buf);
      if (n <= 0) {
        control = -1;  // standard input closed: go on serving until a signal
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        std::printf("%s\n", RunControlCommand(device, line).c_str());
        std::fflush(stdout);
      }
    }
  }
  device.Stop();
  ::unlink(link.c_str());
  return 0;
}
