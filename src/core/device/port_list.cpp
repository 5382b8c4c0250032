/*
 * Lists the serial devices with what sysfs tells about each, whether each can be opened now, and
 * its by-id name. The access check opens the device for a moment and closes it again, so its
 * result is a snapshot: another program may take the port right after. Details that cannot be read
 * stay empty and do not drop a device from the list.
 */
#include "core/device/port_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tunedeck {

namespace fs = std::filesystem;

PortAccess CheckPortAccess(const std::string& path) {
  PortAccess access;
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the terminal
  // from becoming this process's controlling one.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since building the message strings may change it.
    const int e = errno;
    switch (e) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
        access.problem = PortProblem::kNoSuchDevice;
        access.reason =
            "no such device: " + path +
            " (is the adapter plugged in? `tunedeck-cli ports` lists the serial devices)";
        break;
      case EACCES:
      case EPERM:
        access.problem = PortProblem::kPermission;
        access.reason = "permission denied on " + path +
                        " (add yourself to the group that owns it, e.g. `sudo usermod -aG dialout "
                        "$USER`, then log in again)";
        break;
      case EBUSY:
        access.problem = PortProblem::kBusy;
        access.reason = path + " is busy: another program holds it; close that program first";
        break;
      default:
        access.problem = PortProblem::kOther;
        access.reason = "cannot open " + path + ": " + std::strerror(e);
    }
    return access;
  }
  if (!::isatty(fd)) {
    access.problem = PortProblem::kNotSerial;
    access.reason = path + " is not a serial device";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The lock is advisory: this branch finds programs that hold a flock themselves, while a port
    // in exclusive mode already failed the open with EBUSY.
    access.problem = PortProblem::kBusy;
    access.reason = path + " is busy: another program holds it; close that program first";
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return access;
}

namespace {

// Gives the first line without trailing blanks, or an empty string when the file is missing, as
// the serial number file is for some adapters.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

void FillSysfs(SerialPortInfo& info, const SerialPortDirs& dirs) {
  std::error_code ec;
  const fs::path device =
      fs::path(dirs.devices.sys_tty) / fs::path(info.path).filename() / "device";
  const fs::path driver = fs::read_symlink(device / "driver", ec);
  // A device without a driver link keeps the field empty, and the search for the USB folder still
  // goes on.
  if (!ec) {
    info.driver = driver.filename().string();
  }
  // The USB device is an ancestor of the tty's device: the first folder with idVendor.
  fs::path dir = fs::canonical(device, ec);
  // The climb starts at the device folder itself and looks at six levels at most. For a ttyUSB
  // device the folder is typically .../1-2/1-2:1.0/ttyUSB0, so idVendor turns up on the third
  // look, in 1-2. A device that is not on USB runs out of levels and keeps empty USB fields.
  for (int up = 0; !ec && up < 6 && !dir.empty() && dir != dir.root_path(); ++up) {
    if (fs::exists(dir / "idVendor", ec)) {
      info.usb_id = ReadLine(dir / "idVendor") + ":" + ReadLine(dir / "idProduct");
      info.serial = ReadLine(dir / "serial");
      break;
    }
    dir = dir.parent_path();
  }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SerialPortDirs& dirs) {
  std::vector<SerialPortInfo> out;
  for (const std::string& path : EnumerateSerialDevices(dirs.devices)) {
    SerialPortInfo info;
    info.path = path;
    FillSysfs(info, dirs);
    info.access = CheckPortAccess(path);
    out.push_back(std::move(info));
  }
  std::error_code ec;
  // With the error code given, a missing by-id folder yields no entries instead of an exception.
  for (const auto& entry : fs::directory_iterator(dirs.by_id, ec)) {
    std::error_code link_ec;
    const fs::path target = fs::canonical(entry.path(), link_ec);
    // A link whose device is gone cannot be resolved and is skipped.
    if (link_ec) {
      continue;
    }
    for (SerialPortInfo& info : out) {
      std::error_code path_ec;
      // This compares the files themselves, not the spelling of their paths.
      if (fs::equivalent(target, info.path, path_ec)) {
        info.by_id = entry.path().string();
      }
    }
  }
  return out;
}

}  // namespace tunedeck
