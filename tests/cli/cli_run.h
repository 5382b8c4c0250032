#pragma once
// Running the built tunedeck-cli as a process against the virtual device, for the end-to-end
// tests. Every test program that includes this keeps snapshots in a folder of its own, never in
// the user's home.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_device.h"
#include "support/program_paths.h"

namespace tunedeck {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` and TUNEDECK_PORT as given (unset when empty); killed after 20 s.
// `env` is set in the child on top of that. With `input`, standard input is a pipe holding it
// and then closed (at most a pipe's buffer, 64 KiB). With `interrupt_at`, standard input is a
// pipe left open, and the program gets SIGINT (Ctrl-C) once its output holds that text.
inline ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& env_port = "", const EnvList& env = {},
                             const std::optional<std::string>& input = std::nullopt,
                             const std::string& interrupt_at = "") {
  const bool piped = input || !interrupt_at.empty();
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (piped && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (piped) {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (env_port.empty()) {
      unsetenv("TUNEDECK_PORT");
    } else {
      setenv("TUNEDECK_PORT", env_port.c_str(), 1);
    }
    for (const auto& [name, value] : env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (piped) {
    close(in_pipe[0]);
  }
  if (input) {
    signal(SIGPIPE, SIG_IGN);  // a program that ends before reading its input is no crash here
    [[maybe_unused]] const ssize_t n = write(in_pipe[1], input->data(), input->size());
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool interrupted = false;
  ProcessRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    if (!interrupt_at.empty() && !interrupted &&
        (run.out.find(interrupt_at) != std::string::npos ||
         run.err.find(interrupt_at) != std::string::npos)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  if (in_pipe[1] >= 0) {
    close(in_pipe[1]);
  }
  if (open_count > 0) {
    kill(pid, SIGKILL);
  }
  for (auto& f : fds) {
    if (f.fd >= 0) {
      close(f.fd);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline ProcessRun Cli(const std::vector<std::string>& args, const std::string& env_port = "",
                      const EnvList& env = {}) {
  return RunProgram(TUNEDECK_CLI_PATH, args, env_port, env);
}

inline std::string Describe(const ProcessRun& r) {
  return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// A temporary folder removed with its files.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tunedeck_cli_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CliTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kId = 3;
  void SetUp() override {
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
  }
  void TearDown() override { device_->Stop(); }

  ProcessRun CliOnPort(std::vector<std::string> args, const EnvList& env = {}) {
    args.insert(args.begin(), {"--port", port_});
    return Cli(args, "", env);
  }

  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
  TempDir dir_;
};

// The virtual device program with `args`, reachable through a link in a folder of its own;
// stopped with SIGTERM when this goes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) : link_(dir_.File("servo")) {
    std::vector<std::string> all{TUNEDECK_SIM_PATH, "--link", link_};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv;
      for (auto& a : all) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(link_); ++i) {
      usleep(10'000);
    }
  }
  ~SimProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  const std::string& Port() const { return link_; }
  bool Started() const { return std::filesystem::exists(link_); }

 private:
  TempDir dir_;
  std::string link_;
  pid_t pid_ = -1;
};

// Snapshot folder of the whole test program.
class SnapshotHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    setenv("XDG_STATE_HOME", home_->File("state").c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDir> home_;
};

inline ::testing::Environment* const kSnapshotHome =
    ::testing::AddGlobalTestEnvironment(new SnapshotHomeEnvironment);

// A chain of virtual servos with these IDs, unpaced, on `wire`; `port` gets its device path.
inline std::unique_ptr<VirtualDevice> StartChain(const std::vector<std::int32_t>& ids,
                                                 std::string& port, Wire wire = Wire::kAnd) {
  DeviceOptions options;
  options.ids = ids;
  options.chain = true;
  options.pace = false;
  options.wire = wire;
  auto device = std::make_unique<VirtualDevice>(options);
  port = device->Start();
  return device;
}

}  // namespace tunedeck
