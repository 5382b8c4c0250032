/*
 * Explains why a serial port cannot be opened by opening it briefly and turning the result (errno,
 * terminal test, lock test) into findings. CheckPort drives the rest: a missing device leads to
 * the list of ports present and the brltty check, a refused open to the file's owner, mode and
 * groups, and a busy port to a search through other processes' open descriptors. The finding for
 * the failure itself comes first in the list, and a brltty finding may follow it. No state is kept
 * between calls, and the folders searched for processes, USB devices and brltty come from the
 * caller, so they can point at test folders.
 */
#include "core/doctor/port_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tunedeck {

namespace {

namespace fs = std::filesystem;

// A file that is missing or unreadable gives an empty string, not an error, so callers either test
// for empty or compare with a value that empty cannot match.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // With NUL as the delimiter, getline reads past newlines up to the first NUL or the end, so the
  // trailing newline is still there for the loop below to drop.
  std::getline(in, text, '\0');
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Joins the short name and the command line as "name: arguments". The kernel separates arguments
// with NUL, so comm "brltty" and cmdline "/bin/brltty", NUL, "-n", NUL become "brltty: /bin/brltty
// -n". HoldersFinding cuts the name out again at the first colon, so keep this layout. A process
// with an empty cmdline gives its name alone.
std::string CommandOf(const fs::path& process) {
  std::string name = ReadSmallFile(process / "comm");
  std::ifstream in(process / "cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!args.empty() && args.back() == '\0') {
    args.pop_back();
  }
  std::replace(args.begin(), args.end(), '\0', ' ');
  if (name.empty()) {
    return args;
  }
  return args.empty() ? name : name + ": " + args;
}

std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) {
    return g->gr_name;
  }
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) {
    return p->pw_name;
  }
  return std::to_string(uid);
}

// Asks the kernel which groups this process runs with, which were fixed at login.
// UserListedInGroup asks the group database instead, and the two differ after usermod until the
// next login. The effective group is tested on its own because getgroups need not include it.
bool ProcessInGroup(gid_t gid) {
  if (::getegid() == gid) {
    return true;
  }
  // A size of zero only asks for the number of groups, and the second call fills the list. If
  // either call fails with -1, max turns it into an empty range and the answer is no.
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  const int got = ::getgroups(n, groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

// The user is listed in the group database (a new login would have it).
bool UserListedInGroup(gid_t gid) {
  const passwd* p = ::getpwuid(::geteuid());
  if (!p) {
    return false;
  }
  // The name is copied because passwd entries live in static storage that a later lookup may
  // overwrite.
  const std::string name = p->pw_name;
  const gid_t primary = p->pw_gid;
  int n = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  // When the buffer is too small, getgrouplist returns -1 and stores the needed count in n, so a
  // user in 70 groups fails the first call and succeeds after the resize. On success n is the
  // number of groups filled in, which is why the search ends at n and not at the vector's end.
  if (::getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
    groups.resize(static_cast<std::size_t>(n));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
      return false;
    }
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Picks the advice by ruling causes out in order. Group membership matters only if the mode lets
// the group in, so the mode comes first. The login's groups come before the database, so a hit in
// the database then means the login is older than the membership. Reordering the tests would give
// the wrong advice.
Finding PermissionFinding(const std::string& path) {
  Finding f;
  f.code = FindingCode::kPermissionDenied;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    f.cause = "Permission denied opening " + path + ".";
    f.fix = "Check the device's permissions (ls -l " + path + ").";
    return f;
  }
  const std::string group = GroupName(st.st_gid);
  char mode[8];
  // The mask drops the file type and keeps the permission and special bits, so a device with
  // permissions rw-rw---- prints as 0660.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  f.details = path + ": owner " + UserName(st.st_uid) + ", group " + group + ", mode " + mode +
              "; you are " + UserName(::geteuid()) + ", " +
              (ProcessInGroup(st.st_gid) ? "in" : "not in") + " group " + group + " in this login.";
  // Both bits are required because the port is opened for reading and writing: mode 0660 passes,
  // while 0640 counts as closed to the group.
  const bool group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!group_may_use) {
    f.cause = path + " may be opened by its owner only, not by group " + group + ".";
    f.fix = std::string("Install the udev rule ") + kUdevRuleFile +
            " (it opens adapters to the logged-in user), then plug the adapter in again.";
  } else if (ProcessInGroup(st.st_gid)) {
    f.cause = "Permission denied opening " + path + " although you are in group " + group + ".";
    f.fix = "Check the device's access list and security policy (getfacl " + path + ").";
  } else if (UserListedInGroup(st.st_gid)) {
    f.cause = "You were added to group " + group + ", but this login started before that.";
    f.fix = "Log out and back in (or run: newgrp " + group + ").";
  } else {
    f.cause = path + " belongs to group " + group + ", and you are not in it.";
    f.fix = "Run: sudo usermod -aG " + group + " $USER, then log out and back in.";
  }
  return f;
}

std::string DevicesPresentText(const DoctorEnvironment& env) {
  const std::vector<std::string> devices = EnumerateSerialDevices(env.devices);
  if (devices.empty()) {
    return "No serial devices are present.";
  }
  std::string text = "Serial devices present:";
  for (const auto& d : devices) {
    text += " " + d;
  }
  return text;
}

// Judges by file name only, so built-in ports such as ttyS0 do not count.
bool HasUsbSerialPort(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& d) {
    const std::string name = fs::path(d).filename().string();
    return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
  });
}

// What brltty does to adapters, when it is installed: an error when an adapter is seen without
// its port, a warning when no USB serial port exists at all.
std::optional<Finding> BrlttyFinding(const DoctorEnvironment& env) {
  if (!BrlttyInstalled(env)) {
    return std::nullopt;
  }
  const std::vector<std::string> orphans = AdaptersWithoutPort(env.usb);
  const bool any_usb_port = HasUsbSerialPort(EnumerateSerialDevices(env.devices));
  // An adapter of a known type without a port is enough for a finding even when another USB port
  // works. With no such adapter, brltty is mentioned only if there is no USB serial port, since an
  // adapter may have vanished before it could be seen.
  if (orphans.empty() && any_usb_port) {
    return std::nullopt;
  }
  Finding f;
  f.code = FindingCode::kBrltty;
  f.severity = orphans.empty() ? Severity::kWarning : Severity::kError;
  f.cause = orphans.empty()
                ? "brltty is installed: it takes CH340/CP210x adapters, whose port then appears "
                  "and vanishes at once."
                : "brltty is installed and has taken the USB adapter: it is plugged in but has "
                  "no serial port.";
  f.fix =
      "Unless you use a Braille display: sudo apt remove brltty, then plug the adapter in "
      "again.";
  for (const auto& o : orphans) {
    f.details += (f.details.empty() ? "Adapter without a port: " : ", ") + o;
  }
  return f;
}

// N of /dev/pts/N.
std::optional<int> PseudoTerminalIndex(const fs::path& path) {
  // "/dev/pts/3" gives 3, while "/dev/pts/ptmx" and "/dev/ttyUSB0" give nothing.
  const std::string name = path.filename().string();
  if (path.parent_path().filename() != "pts" || !IsDigits(name)) {
    return std::nullopt;
  }
  return std::stoi(name);
}

// The process has a pseudo-terminal master open whose slave is /dev/pts/`index` (its fdinfo
// names the slave's index).
bool HoldsMasterOf(const fs::path& process, int index) {
  std::error_code ec;
  for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code link_ec;
    const fs::path link = fs::read_symlink(fd->path(), link_ec);
    // The master's link may read /dev/ptmx or /dev/pts/ptmx, so only the last part is compared.
    if (link_ec || link.filename() != "ptmx") {
      continue;
    }
    std::ifstream info(process / "fdinfo" / fd->path().filename());
    for (std::string line; std::getline(info, line);) {
      // The label "tty-index:" is 10 characters long, and atoi skips the blank space between it
      // and the number.
      if (line.rfind("tty-index:", 0) == 0 && std::atoi(line.c_str() + 10) == index) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// A descriptor counts as holding the port if its link names the path, or if it leads to the same
// character device under another name. A pseudo-terminal's own master process is dropped even when
// it also has the slave open.
PortHolders FindPortHolders(const std::string& path, const std::string& proc) {
  PortHolders holders;
  struct stat target {};
  const bool have_target = ::stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode);
  std::error_code ec;
  // Descriptor links show the resolved device name, so a path given as a symbolic link, such as
  // one under /dev/serial/by-id, has to be resolved before it can match.
  const fs::path canonical = fs::weakly_canonical(path, ec);
  const std::optional<int> pts =
      PseudoTerminalIndex(canonical.empty() ? fs::path(path) : canonical);
  const std::string self = std::to_string(::getpid());
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    // Process folders are the ones with all-digit names; /proc also holds entries such as
    // "meminfo" and "self".
    if (!IsDigits(pid) || pid == self) {
      continue;
    }
    std::error_code fd_ec;
    fs::directory_iterator fds(it->path() / "fd", fd_ec);
    if (fd_ec) {
      // Only a refusal marks the result as incomplete. A process that ended after the listing
      // began also fails here, but it holds nothing any more.
      holders.incomplete |= fd_ec == std::errc::permission_denied;
      continue;
    }
    bool holds = false;
    for (fs::directory_iterator fend; !fd_ec && fds != fend && !holds; fds.increment(fd_ec)) {
      std::error_code link_ec;
      const fs::path link = fs::read_symlink(fds->path(), link_ec);
      if (link_ec) {
        continue;
      }
      if (link == path || (!canonical.empty() && link == canonical)) {
        holds = true;
        continue;
      }
      // Following the link and comparing device numbers finds a holder that opened the device
      // through a different node.
      struct stat st {};
      holds = have_target && ::stat(fds->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
              st.st_rdev == target.st_rdev;
    }
    // The process on the master side of a pseudo-terminal is its other end, not a rival.
    if (holds && pts && HoldsMasterOf(it->path(), *pts)) {
      continue;
    }
    if (holds) {
      holders.processes.push_back({std::stoi(pid), CommandOf(it->path())});
    }
  }
  // Directory order is not guaranteed, so sorting by process ID keeps the report the same from run
  // to run.
  std::sort(holders.processes.begin(), holders.processes.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

// With exclusive set this returns a finding even if no holder is known, and CheckPort relies on
// that when it dereferences the result without a test.
std::optional<Finding> HoldersFinding(const std::string& path, const PortHolders& holders,
                                      bool exclusive) {
  if (!exclusive && holders.processes.empty()) {
    return std::nullopt;
  }
  Finding f;
  f.code = exclusive ? FindingCode::kPortBusy : FindingCode::kPortShared;
  f.severity = exclusive ? Severity::kError : Severity::kWarning;
  std::string who;
  std::string fix;
  for (const PortHolder& h : holders.processes) {
    const std::string pid = std::to_string(h.pid);
    who += (who.empty() ? "" : ", ") + ("PID " + pid + " (" + h.command + ")");
    // Without a colon, find returns npos and substr keeps the whole command, so a bare name works
    // too.
    const std::string name = h.command.substr(0, h.command.find(':'));
    std::string step;
    if (name == "ModemManager") {
      step =
          "ModemManager probes serial ports as modems: sudo systemctl stop ModemManager "
          "(and disable it if you use no modem)";
    } else if (name == "brltty") {
      step =
          "brltty takes USB serial adapters: sudo apt remove brltty (unless you use a "
          "Braille display)";
    } else {
      step = "close that program (or: kill " + pid + ")";
    }
    // Advice already given is not repeated: two ModemManager processes add one step, while two
    // ordinary programs add two, because their process IDs differ.
    if (fix.find(step) == std::string::npos) {
      fix += (fix.empty() ? "" : "; ") + step;
    }
  }
  if (exclusive) {
    f.cause = path + " is busy: another program holds it" +
              (who.empty() ? std::string(".") : ": " + who + ".");
  } else {
    f.cause = path + " is also open in another program, which may take the replies: " + who + ".";
  }
  if (fix.empty()) {
    fix = "close the program that uses the port";
  }
  // The steps start in lower case so they can be joined with semicolons, and only the first letter
  // of the sentence is raised. The fallback above ensures there is a first character, and the cast
  // is needed because toupper is undefined for negative char values.
  fix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fix[0])));
  f.fix = fix + ".";
  if (holders.incomplete) {
    f.details = "Processes of other users could not be looked at; run as root to see them.";
  }
  return f;
}

bool BrlttyInstalled(const DoctorEnvironment& env) {
  std::error_code ec;
  // The error code overload makes a path that cannot be examined count as absent instead of
  // throwing.
  return std::any_of(env.brltty_files.begin(), env.brltty_files.end(),
                     [&](const std::string& p) { return fs::exists(p, ec); });
}

// Sysfs lists a device ("1-1.2") and its interfaces ("1-1.2:1.0") side by side in one folder. All
// names are therefore collected first, so that each known adapter can be matched with its
// interfaces.
std::vector<std::string> AdaptersWithoutPort(const std::string& usb) {
  struct Known {
    const char* id;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {"1a86:7523", "CH340"},  {"1a86:5523", "CH341"},  {"1a86:55d4", "CH9102"},
      {"10c4:ea60", "CP210x"}, {"10c4:ea70", "CP210x"}, {"10c4:ea71", "CP210x"},
  };
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(usb, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> found;
  for (const std::string& dev : names) {
    const fs::path dir = fs::path(usb) / dev;
    // Interface folders have no idVendor or idProduct, so their id becomes ":" and matches no
    // table entry.
    const std::string id = ReadSmallFile(dir / "idVendor") + ":" + ReadSmallFile(dir / "idProduct");
    const auto known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                    [&](const Known& k) { return id == k.id; });
    if (known == std::end(kKnown)) {
      continue;
    }
    // Its interfaces ("1-1.2:1.0") carry the port when a driver has bound one.
    bool has_port = false;
    for (const std::string& other : names) {
      // The colon in the prefix keeps "1-1" from claiming "1-1.2:1.0", which belongs to another
      // device behind it.
      if (other.rfind(dev + ":", 0) != 0) {
        continue;
      }
      std::error_code sub_ec;
      for (fs::directory_iterator sub(fs::path(usb) / other, sub_ec), send;
           !sub_ec && sub != send && !has_port; sub.increment(sub_ec)) {
        const std::string n = sub->path().filename().string();
        // USB serial drivers put ttyUSB folders directly under the interface, while the ACM driver
        // puts its port inside a folder named "tty". Once one is found, the loop condition skips
        // the remaining interfaces' entries, so the result stays true.
        has_port = n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0 || n == "tty";
      }
    }
    if (!has_port) {
      found.push_back(std::string(known->name) + " (" + id + ") at " + dev);
    }
  }
  return found;
}

std::vector<Finding> CheckPort(const std::string& path, const DoctorEnvironment& env) {
  std::vector<Finding> findings;
  auto add_brltty = [&] {
    if (auto f = BrlttyFinding(env)) {
      findings.push_back(std::move(*f));
    }
  };
  if (path.empty()) {
    Finding f;
    f.code = FindingCode::kNoSuchDevice;
    f.cause = "No serial port was found.";
    f.fix = "Plug the USB adapter in (dmesg tells whether the system saw it).";
    f.details = DevicesPresentText(env);
    findings.push_back(std::move(f));
    add_brltty();
    return findings;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming this process's controlling terminal, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the calls that build the finding may change errno.
    const int err = errno;
    // ENXIO and ENODEV mean that the device file exists but nothing answers behind it, which to
    // the user is the same as a missing device.
    if (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR) {
      Finding f;
      f.code = FindingCode::kNoSuchDevice;
      f.cause = "There is no device at " + path + ".";
      const std::vector<std::string> present = EnumerateSerialDevices(env.devices);
      f.fix = present.empty() ? "Plug the USB adapter in (dmesg tells whether the system saw it)."
                              : "Plug the adapter in, or choose one of the ports present.";
      f.details = DevicesPresentText(env);
      findings.push_back(std::move(f));
      add_brltty();
    } else if (err == EACCES || err == EPERM) {
      findings.push_back(PermissionFinding(path));
    } else if (err == EBUSY) {
      findings.push_back(*HoldersFinding(path, FindPortHolders(path, env.proc), true));
    } else {
      Finding f;
      f.code = FindingCode::kPortOpenFailed;
      f.cause = path + " cannot be opened: " + std::strerror(err) + ".";
      f.fix = "Plug the adapter in again; if that does not help, look at dmesg.";
      findings.push_back(std::move(f));
    }
    return findings;
  }
  const bool tty = ::isatty(fd) != 0;
  // Our own port open takes this lock too, as does any other copy of this program.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (locked) {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  // Tested before the lock, so an ordinary file that someone has locked is reported as no serial
  // port and not as busy.
  if (!tty) {
    Finding f;
    f.code = FindingCode::kNotSerialPort;
    f.cause = path + " is no serial port.";
    f.fix = "Choose the adapter's port instead.";
    f.details = DevicesPresentText(env);
    findings.push_back(std::move(f));
    return findings;
  }
  // The lock is advisory: the open above succeeds even while another program holds it, so a failed
  // lock is the only sign of such a holder here.
  if (!locked) {
    findings.push_back(*HoldersFinding(path, FindPortHolders(path, env.proc), true));
  }
  return findings;
}

}  // namespace tunedeck
