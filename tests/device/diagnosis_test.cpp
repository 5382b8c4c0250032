#include "core/doctor/diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/doctor/port_check.h"
#include "core/serial/comm_x.h"
#include "ini/temp_dir.h"
#include "sim/virtual_device.h"
#include "support/pty_pair.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PtyPair;
using testing::TempDir;
using testing::WriteBytes;

// The HealthyDevice row spells this number out in its expected text, so the two must change
// together.
constexpr std::int32_t kDiagnosedId = 5;
constexpr uid_t kNobody = 65534;

// Joins all three parts so that a row's expected words may stand in any of them; the line breaks
// keep a match from running across two parts.
std::string Text(const Finding& f) {
  return f.cause + "\n" + f.fix + "\n" + f.details;
}

// Waits for one byte on `fd` for at most `wait`.
bool AwaitByte(int fd, std::chrono::milliseconds wait) {
  // Polling first bounds the wait. If the writing side closes without a byte, poll still returns 1
  // but read returns 0, so a child that gave up is reported at once, not after the full wait.
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && ::read(fd, &c, 1) == 1;
}

// A second process that keeps `path` open (locked as our own port open locks it, or plainly)
// until destroyed.
class Holder {
 public:
  Holder(const std::string& path, bool exclusive) {
    // The child writes to `ready` once it has the port; the parent closes `release` to let it go.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(60);  // never outlives a stuck test
      // Another program holds none of this one's descriptors (a pseudo-terminal's master side
      // among them, which would make it the line's other end).
      for (int fd = 3; fd < 1024; ++fd) {
        // The child must also lose its copy of release[1]: while it held that write end, its read
        // below would never see end of file.
        if (fd != ready[1] && fd != release[0]) {
          ::close(fd);
        }
      }
      // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
      // becoming the child's controlling terminal.
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      // Both locks are taken because TIOCEXCL alone does not stop a later open by root. On failure
      // the child exits without writing, which the parent sees as not held.
      if (fd < 0 ||
          (exclusive && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0))) {
        ::_exit(1);
      }
      // Sent only after the open and the locks, so the parent cannot go on to diagnose a port that
      // is still free.
      [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
      char c;
      [[maybe_unused]] auto r = ::read(release[0], &c, 1);  // returns once the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // False when the fork failed, when the child could not take the port, or when it stayed quiet
    // for five seconds. Tests check Held() before they trust the result.
    held_ = pid_ > 0 && AwaitByte(ready[0], 5s);
    ::close(ready[0]);
  }
  // Closing `release_` ends the child's read, and only then can waitpid return soon. Once it has
  // returned the child is gone, and its hold on the port with it.
  ~Holder() {
    if (release_ >= 0) {
      ::close(release_);
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool Held() const { return held_; }
  pid_t Pid() const { return pid_; }

 private:
  // With these starting values the destructor does nothing if the constructor returned early for
  // want of a pipe.
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Step 1 as the unprivileged user nobody, in a child process (the tests run as root, who may
// open anything). The child hands back the first finding's code, cause and fix.
std::optional<Finding> CheckPortAsNobody(const std::string& path) {
  // The pipe carries one text: the code as a number, the cause and the fix, separated by line
  // breaks.
  int out[2];
  if (::pipe(out) != 0) {
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::close(out[0]);
    // The order matters: groups and group ID go first, since after setuid the process no longer
    // has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(1);
    }
    const std::vector<Finding> findings = CheckPort(path);
    // A lone "-" stands for no findings; it has no line break, so the parent's parsing turns it
    // into nullopt.
    std::string text = findings.empty() ? std::string("-")
                                        : std::to_string(static_cast<int>(findings[0].code)) +
                                              "\n" + findings[0].cause + "\n" + findings[0].fix;
    [[maybe_unused]] auto w = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (;;) {
    // Reading goes on until the child's exit closes the pipe, or until ten seconds pass without
    // data.
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) {
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // For "3\nA\nB", first is 1 and second is 3, so the cause is the one character at 2 and the fix
  // starts at 4. With no line break at all, first + 1 wraps to 0 and the second search finds
  // nothing either.
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos) {
    return std::nullopt;
  }
  // Severity and details do not cross the pipe, so they keep the defaults of Finding.
  Finding f;
  f.code = static_cast<FindingCode>(std::stoi(text.substr(0, first)));
  f.cause = text.substr(first + 1, second - first - 1);
  f.fix = text.substr(second + 1);
  return f;
}

// Folders standing in for /dev, /sys/class/tty, /proc and the USB devices, a brltty that is
// not installed, and a virtual device of ID 5 when a situation needs one.
class DoctorTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Starting from empty folders keeps the machine's real ports and adapters out of the results;
    // each situation adds just what it needs.
    for (const char* dir : {"dev", "sys_tty", "proc", "usb"}) {
      fs::create_directories(tmp_.Path() / dir);
    }
    env_.devices.dev = tmp_.File("dev");
    env_.devices.sys_tty = tmp_.File("sys_tty");
    env_.usb = tmp_.File("usb");
    // This path does not exist yet. A row makes brltty look installed by creating the file.
    env_.brltty_files = {tmp_.File("no-brltty")};
    // A loaded machine may be slow to answer; the window's 100 ms is not what is tested here.
    env_.time_out_ms = 500;
  }

  // The virtual device's port, reached through dev/ttyUSB0 as an adapter would be.
  std::string Device(std::optional<Fault> fault = std::nullopt) {
    // Call it once per test: creating the link throws when dev/ttyUSB0 is already there.
    DeviceOptions options;
    options.id = kDiagnosedId;
    device_ = std::make_unique<VirtualDevice>(options);
    const std::string pts = device_->Start();
    if (fault) {
      device_->InjectFault(*fault);
    }
    const std::string link = tmp_.File("dev/ttyUSB0");
    fs::create_symlink(pts, link);
    return link;
  }

  // A process entry under the stand-in /proc with one descriptor open on `path`.
  void FakeProcess(int pid, const std::string& comm, const std::string& path) {
    const fs::path dir = tmp_.Path() / "proc" / std::to_string(pid);
    fs::create_directories(dir / "fd");
    // Same form as the real /proc: comm ends in a line break, and each argument in cmdline ends in
    // a zero byte.
    WriteBytes((dir / "comm").string(), comm + "\n");
    WriteBytes((dir / "cmdline").string(), std::string("/usr/sbin/") + comm + '\0');
    fs::create_symlink(path, dir / "fd" / "7");
  }

  // These members are public because the table's functions, which are not members, set them up.
  // The device is declared last and so is destroyed first, while its folders still exist.
  TempDir tmp_;
  DoctorEnvironment env_;
  std::unique_ptr<VirtualDevice> device_;
};

struct Situation {
  const char* name;
  // Runs the doctor as well as setting the scene. Holders and pseudo-terminals local to it are
  // gone when it returns, so whatever depends on them is checked inside it.
  std::function<Diagnosis(DoctorTest&)> make;
  FindingCode expected;
  Severity severity;
  const char* mentions;  // the finding names this
  bool answered;
  bool as_other_user = false;  // needs root, to act as the user nobody
};

class DoctorSituationTest : public DoctorTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(DoctorSituationTest, FindsTheCause) {
  const Situation& s = GetParam();
  // Checked before `make` runs, because the chown and the change of user in it would fail without
  // root.
  if (s.as_other_user && ::geteuid() != 0) {
    GTEST_SKIP() << "only root can act as another user";
  }
  const Diagnosis d = s.make(*this);
  // Looks the finding up by its code, so a row still passes when the doctor reports other findings
  // beside it.
  const Finding* f = d.Find(s.expected);
  ASSERT_NE(f, nullptr) << "found instead: "
                        << (d.findings.empty() ? std::string("nothing") : Text(d.findings.front()));
  EXPECT_EQ(f->severity, s.severity);
  EXPECT_NE(Text(*f).find(s.mentions), std::string::npos) << Text(*f);
  EXPECT_FALSE(f->cause.empty());
  EXPECT_EQ(f->cause.find('\n'), std::string::npos) << "one line of cause";
  EXPECT_EQ(f->fix.find('\n'), std::string::npos) << "one line of fix";
  if (s.severity != Severity::kInfo) {
    EXPECT_FALSE(f->fix.empty());
  }
  EXPECT_EQ(d.device_answered, s.answered);
  // Checked for errors only; the table leaves open whether a warning counts as healthy.
  if (s.severity == Severity::kError) {
    EXPECT_FALSE(d.Healthy());
  }
  if (s.answered) {
    EXPECT_EQ(d.id, kDiagnosedId);
  }
}

// A line fault of the virtual device, played on its ID read or its block read.
Situation Line(const char* name, Fault fault, FindingCode code, const char* mentions,
               bool answered) {
  // The device is created when the test runs, not while the static table is being built; the fault
  // is captured by value to last until then.
  return {name,     [fault](DoctorTest& t) { return Diagnose(t.Device(fault), t.env_); },
          code,     Severity::kError,
          mentions, answered};
}

// A pseudo-terminal that the user nobody may not open, with the given group and mode.
Situation Forbidden(const char* name, gid_t group, mode_t mode, const char* mentions) {
  return {name,
          [group, mode](DoctorTest&) {
            Diagnosis d;
            PtyPair pty;
            d.port = pty.Path();
            // The child drops its groups, so neither owner nor group bits apply to it, and both
            // modes used, 0660 and 0600, give others nothing.
            EXPECT_EQ(::chown(pty.Path().c_str(), 0, group), 0);
            EXPECT_EQ(::chmod(pty.Path().c_str(), mode), 0);
            // If the child fails or finds nothing, the list stays empty and the test fails on the
            // missing finding.
            if (auto f = CheckPortAsNobody(pty.Path())) {
              d.findings.push_back(*f);
            }
            return d;
          },
          FindingCode::kPermissionDenied,
          Severity::kError,
          mentions,
          false,
          true};
}

const Situation kSituations[] = {
    {"MissingPath",
     [](DoctorTest& t) {
       // Another port is present, and the finding for the missing one has to name it.
       WriteBytes(t.tmp_.File("dev/ttyUSB3"), "");
       return Diagnose(t.tmp_.File("dev/ttyUSB0"), t.env_);
     },
     FindingCode::kNoSuchDevice, Severity::kError, "ttyUSB3", false},
    {"NoPortAtAll", [](DoctorTest& t) { return DiagnoseAll(t.env_).at(0); },
     FindingCode::kNoSuchDevice, Severity::kError, "No serial devices are present", false},
    {"BrlttyTookTheAdapter",
     [](DoctorTest& t) {
       WriteBytes(t.env_.brltty_files[0], "");
       // The adapter is on the bus but dev holds no port for it. With brltty installed, that makes
       // the finding an error.
       fs::create_directories(t.tmp_.Path() / "usb" / "1-1.2");
       fs::create_directories(t.tmp_.Path() / "usb" / "1-1.2:1.0");  // its interface, no port
       WriteBytes(t.tmp_.File("usb/1-1.2/idVendor"), "1a86\n");
       WriteBytes(t.tmp_.File("usb/1-1.2/idProduct"), "7523\n");
       return Diagnose(t.tmp_.File("dev/ttyUSB0"), t.env_);
     },
     FindingCode::kBrltty, Severity::kError, "CH340 (1a86:7523) at 1-1.2", false},
    {"BrlttyInstalledNoAdapter",
     [](DoctorTest& t) {
       // Without an adapter on the bus, the same installed brltty is only worth a warning.
       WriteBytes(t.env_.brltty_files[0], "");
       return Diagnose(t.tmp_.File("dev/ttyUSB0"), t.env_);
     },
     FindingCode::kBrltty, Severity::kWarning, "apt remove brltty", false},
    Forbidden("PermissionGroupMayUse", 20, 0660, "usermod -aG dialout $USER"),
    Forbidden("PermissionOwnerOnly", 0, 0600, "60-tunedeck.rules"),
    {"BusyHeldByAnotherProcess",
     [](DoctorTest& t) {
       PtyPair pty;
       Holder holder(pty.Path(), true);
       EXPECT_TRUE(holder.Held());
       // The holder is a real process, so only the real /proc can lead to its PID.
       t.env_.proc = "/proc";
       Diagnosis d = Diagnose(pty.Path(), t.env_);
       const Finding* f = d.Find(FindingCode::kPortBusy);
       // The PID is known only while the holder exists, so the table's fixed text cannot check it.
       EXPECT_TRUE(f && f->cause.find("PID " + std::to_string(holder.Pid())) != std::string::npos)
           << (f ? f->cause : "no busy finding");
       return d;
     },
     FindingCode::kPortBusy, Severity::kError, "kill", false},
    {"BusyHeldByModemManager",
     [](DoctorTest& t) {
       PtyPair pty;
       Holder holder(pty.Path(), true);
       EXPECT_TRUE(holder.Held());
       t.env_.proc = t.tmp_.File("proc");
       t.FakeProcess(4242, "ModemManager", pty.Path());
       return Diagnose(pty.Path(), t.env_);
     },
     FindingCode::kPortBusy, Severity::kError, "systemctl stop ModemManager", false},
    {"SharedWithAnotherProgram",
     [](DoctorTest& t) {
       const std::string port = t.Device(Fault(FaultKind::kSilent, Fault::kEveryFrame));
       // Held without a lock, the port still opens for the doctor: sharing is a warning, reported
       // next to the missing answer.
       Holder holder(port, false);
       EXPECT_TRUE(holder.Held());
       t.env_.proc = "/proc";
       Diagnosis d = Diagnose(port, t.env_);
       EXPECT_TRUE(d.Has(FindingCode::kNoAnswer));
       return d;
     },
     FindingCode::kPortShared, Severity::kWarning, "may take the replies", false},
    Line("NoEcho", Fault(FaultKind::kNoEcho, Fault::kEveryFrame), FindingCode::kNoEcho,
         "not the servo", false),
    Line("PartOfTheEcho", Fault::ExactReply({0xE0, 0x00}, Fault::kEveryFrame), FindingCode::kNoEcho,
         "Only part of the echo", false),
    Line("EchoButNoAnswer", Fault(FaultKind::kSilent, Fault::kEveryFrame), FindingCode::kNoAnswer,
         "power", false),
    Line("WrongEcho", Fault(FaultKind::kWrongEcho, Fault::kEveryFrame), FindingCode::kWrongEcho,
         "even parity", false),
    Line("TwoDevicesAnswerAtOnce", Fault(FaultKind::kCollide, Fault::kEveryFrame),
         FindingCode::kLongAnswer, "same ID", true),
    Line("ShortBlockRead", Fault(FaultKind::kShort).OnlyFor(FrameKind::kBlockRead),
         FindingCode::kShortAnswer, "block read A5 00: received 61 of 62 bytes", true),
    Line("GarbledBlockRead", Fault(FaultKind::kGarbage).OnlyFor(FrameKind::kBlockRead),
         FindingCode::kGarbledAnswer, "same ID", true),
    {"HealthyDevice", [](DoctorTest& t) { return Diagnose(t.Device(), t.env_); },
     FindingCode::kDeviceAnswered, Severity::kInfo, "Device ID 5 answered", true},
    {"SlowDeviceFoundWithTheLongTimeOut",
     [](DoctorTest& t) {
       DeviceOptions options;
       options.id = kDiagnosedId;
       options.latency = std::chrono::milliseconds(300);
       t.device_ = std::make_unique<VirtualDevice>(options);
       // The 300 ms latency lies between the two limits: the first wait of 100 ms runs out, and
       // the one of 3000 ms gets the answer.
       t.env_.time_out_ms = 100;
       t.env_.long_time_out_ms = 3000;
       Diagnosis d = Diagnose(t.device_->Start(), t.env_);
       EXPECT_TRUE(d.Has(FindingCode::kDeviceAnswered)) << DiagnosisText(d);
       // The delay must be reported once, as a slow device, and not a second time as slow
       // exchanges.
       EXPECT_FALSE(d.Has(FindingCode::kSlowExchanges)) << DiagnosisText(d);
       return d;
     },
     FindingCode::kSlowDevice, Severity::kWarning, "--timeout ", true},
    {"LatencyTimerOfTheAdapter",
     [](DoctorTest& t) {
       const std::string port = t.Device();
       // The folder is named after the link, ttyUSB0, not after the pseudo-terminal it points to.
       fs::create_directories(t.tmp_.Path() / "sys_tty/ttyUSB0/device");
       WriteBytes(t.tmp_.File("sys_tty/ttyUSB0/device/latency_timer"), "16\n");
       return Diagnose(port, t.env_);
     },
     FindingCode::kLatencyTimer, Severity::kWarning, "16 ms or more", true},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so name new rows accordingly.
INSTANTIATE_TEST_SUITE_P(Situations, DoctorSituationTest, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoctorTest, HealthyDeviceReportsTimesAndNothingWrong) {
  const Diagnosis d = Diagnose(Device(), env_);
  EXPECT_TRUE(d.port_opened);
  ASSERT_EQ(d.timings.size(), 2u);
  EXPECT_EQ(d.timings[0].what, "ID read");
  EXPECT_EQ(d.timings[1].what, "block read");
  EXPECT_EQ(d.timings[1].wire_micros, WireMicros(kBlockReadReplyLength));
  // The virtual device paces its bytes at the line rate: no exchange beats its wire time.
  for (const ExchangeTime& t : d.timings) {
    EXPECT_GE(t.micros, t.wire_micros) << t.what;
  }
  for (const Finding& f : d.findings) {
    EXPECT_NE(f.severity, Severity::kError) << Text(f);
  }
  // The doctor read only: the device saw an ID read and a block read, nothing else.
  const auto log = device_->Log();
  // Exactly two entries also means that a healthy device is not asked anything twice.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes, IdReadFrame());
  EXPECT_EQ(log[1].bytes, BlockReadFrame(IndexForId(kDiagnosedId)));
}

TEST_F(DoctorTest, PortThatDoesNotOpenStopsBeforeAnyFrame) {
  PtyPair pty;
  Holder holder(pty.Path(), true);
  ASSERT_TRUE(holder.Held());
  const Diagnosis d = Diagnose(pty.Path(), env_);
  EXPECT_FALSE(d.port_opened);
  EXPECT_TRUE(d.timings.empty());
  // Listens at the other end of the line: not one byte may have reached it.
  EXPECT_EQ(pty.Receive(1, 50ms), "");
}

TEST(DoctorExit, AnsweredBeatsOpenedBeatsNothing) {
  auto port = [](bool opened, bool answered) {
    Diagnosis d;
    d.port_opened = opened;
    d.device_answered = answered;
    return d;
  };
  struct Case {
    std::vector<Diagnosis> ports;
    int code;
  };
  // The best port decides, wherever it stands in the list: 0 if one answered, else 1 if one
  // opened, else 3, which also covers an empty list.
  const Case cases[] = {
      {{}, 3},
      {{port(false, false)}, 3},
      {{port(false, false), port(true, false)}, 1},
      {{port(true, false), port(true, true), port(false, false)}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoctorExitCode(c.ports), c.code) << c.ports.size() << " ports";
  }
}

TEST_F(DoctorTest, TextNamesThePortThenEachFindingWithItsFix) {
  const std::string missing = tmp_.File("dev/ttyUSB0");
  // Compares the whole text, so indentation, line breaks and the order of cause, fix and details
  // are all fixed here.
  EXPECT_EQ(DiagnosisText(Diagnose(missing, env_)),
            missing + "\n  error: There is no device at " + missing +
                ".\n         Fix: Plug the USB adapter in (dmesg tells whether the system saw "
                "it).\n         No serial devices are present.\n");
}

TEST(WireTime, ElevenBitsAByteAt115200) {
  // 62 bytes of 11 bits are 682 bits, or 5920.1 microseconds at 115200 bit/s; 5 bytes are 55 bits,
  // or 477.4. Both fractions are below one half, so the test holds for truncating and for
  // rounding.
  EXPECT_EQ(WireMicros(62), 5920);  // 682 bits
  EXPECT_EQ(WireMicros(5), 477);
}

// What the window shows in its tooltip comes from the failed exchange itself.
TEST_F(DoctorTest, JapaneseHintsFollowTheLine) {
  const std::string path = Device();
  TCommX comm;
  // The resolver ignores the port number and leads every one to the virtual device.
  comm.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  comm.SetBitRate(115200);
  comm.SetParityBit(cpbEven);
  comm.SetFlowCtrl(cfcNone);
  comm.SetTimeOutReceive(env_.time_out_ms);
  comm.Open();
  const Frame frame = IdReadFrame();
  // A sound exchange gives no hint. It also shows that the line works before faults are injected.
  EXPECT_EQ(LineFailureHintJa(TransactDetailed(comm, frame, kIdReadReplyLength), frame), "");
  struct Case {
    Fault fault;
    FindingCode code;
  };
  const Case cases[] = {{Fault(FaultKind::kSilent), FindingCode::kNoAnswer},
                        {Fault(FaultKind::kNoEcho), FindingCode::kNoEcho},
                        {Fault(FaultKind::kWrongEcho), FindingCode::kWrongEcho}};
  // All three faults use the same open port, so each exchange must leave the line fit for the
  // next.
  for (const Case& c : cases) {
    device_->InjectFault(c.fault);
    const std::string hint =
        LineFailureHintJa(TransactDetailed(comm, frame, kIdReadReplyLength), frame);
    EXPECT_EQ(hint, FindingHintJa(c.code)) << FindingCodeName(c.code);
  }
  // Closed before the port checks below, the last of which expects to find this port free.
  comm.Close();
  EXPECT_NE(std::string(FindingHintJa(FindingCode::kNoAnswer)).find("応答なし"), std::string::npos);
  // No device for the port number, and a path that is not there.
  EXPECT_EQ(PortFailureHintJa("", env_), FindingHintJa(FindingCode::kNoSuchDevice));
  EXPECT_EQ(PortFailureHintJa(tmp_.File("dev/ttyUSB7"), env_),
            FindingHintJa(FindingCode::kNoSuchDevice));
  EXPECT_EQ(PortFailureHintJa(path, env_), "");
}

TEST(FindingNames, EveryCodeHasItsOwnNameAndHint) {
  std::set<std::string> names, hints;
  // Runs from 0 to kLowLatencyOff, so a code placed after that one would go unchecked unless this
  // bound moves too.
  for (int c = 0; c <= static_cast<int>(FindingCode::kLowLatencyOff); ++c) {
    const auto code = static_cast<FindingCode>(c);
    // insert() reports false for a value already in the set, which is how two codes sharing a name
    // or a hint are caught.
    EXPECT_TRUE(names.insert(FindingCodeName(code)).second) << FindingCodeName(code);
    EXPECT_TRUE(hints.insert(FindingHintJa(code)).second) << FindingCodeName(code);
  }
}

}  // namespace
}  // namespace tunedeck
