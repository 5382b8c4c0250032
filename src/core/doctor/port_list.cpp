/*
 * Describes serial ports for a list or an error message: whether each can be opened, which driver
 * and USB device it belongs to, and its by-id name. ListSerialPorts takes the paths from
 * EnumerateSerialDevices, fills in the sysfs details and the access result, then makes one pass
 * over the by-id folder to match links to ports. CheckPortAccess also works alone on a path and
 * reduces the doctor's findings to one problem kind and one line of text. Details that cannot be
 * read stay empty and do not remove a port from the list.
 */
#include "core/doctor/port_list.h"

#include "core/doctor/port_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tunedeck {

namespace fs = std::filesystem;

// One place decides why a port cannot be opened: the doctor's port step. Here its findings
// become one line that leads with the kind of problem.
PortAccess CheckPortAccess(const std::string& path) {
  PortAccess access;
  const std::vector<Finding> findings = CheckPort(path);
  // Only a finding of error severity makes the port count as unusable; with none, the default
  // result means it can be opened.
  const auto first = std::find_if(findings.begin(), findings.end(),
                                  [](const Finding& f) { return f.severity == Severity::kError; });
  if (first == findings.end()) {
    return access;
  }
  std::string lead;
  switch (first->code) {
    case FindingCode::kNoSuchDevice:
      access.problem = PortProblem::kNoSuchDevice;
      lead = "no such device: ";
      break;
    case FindingCode::kPermissionDenied:
      access.problem = PortProblem::kPermission;
      lead = "permission denied: ";
      break;
    case FindingCode::kPortBusy:
      access.problem = PortProblem::kBusy;
      break;  // the cause says "busy"
    case FindingCode::kNotSerialPort:
      access.problem = PortProblem::kNotSerial;
      lead = path + " is not a serial device. ";
      break;
    default:
      access.problem = PortProblem::kOther;
  }
  // A port that is no terminal needs no second sentence saying so.
  access.reason =
      lead + (first->code == FindingCode::kNotSerialPort ? "" : first->cause + " ") + first->fix;
  if (!first->details.empty() && first->code == FindingCode::kNoSuchDevice) {
    access.reason += " (" + first->details + ")";
  }
  for (const Finding& f : findings) {
    // Comparing addresses skips the finding already used above. What remains is, for example, the
    // brltty finding that can follow a missing device.
    if (&f != &*first) {
      access.reason += " " + f.cause + (f.fix.empty() ? "" : " " + f.fix);
    }
  }
  return access;
}

namespace {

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
  // The driver link's last part is the driver's name; without a link the field stays empty.
  const fs::path driver = fs::read_symlink(device / "driver", ec);
  if (!ec) {
    info.driver = driver.filename().string();
  }
  // The USB device is an ancestor of the tty's device: the first folder with idVendor.
  fs::path dir = fs::canonical(device, ec);
  // The path was made canonical so that parent_path climbs the real device tree and not the
  // symbolic link's text. The climb ends after six folders or at the root, which leaves usb_id and
  // serial empty for a built-in port.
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
  for (const auto& entry : fs::directory_iterator(dirs.by_id, ec)) {
    std::error_code link_ec;
    const fs::path target = fs::canonical(entry.path(), link_ec);
    if (link_ec) {
      continue;
    }
    for (SerialPortInfo& info : out) {
      std::error_code path_ec;
      // Compares the files themselves, not their names. A port that vanished meanwhile sets the
      // error code and simply does not match, and if several links lead to one port, the last one
      // read stays.
      if (fs::equivalent(target, info.path, path_ec)) {
        info.by_id = entry.path().string();
      }
    }
  }
  return out;
}

}  // namespace tunedeck
