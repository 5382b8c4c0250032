/*
 * Turns a port number into a device path: a non-empty settings entry wins, otherwise the number is
 * a 1-based index into a list built from the device folders. The list is rebuilt on each lookup
 * that gets that far and nothing is cached, so a number can lead elsewhere once an adapter is
 * plugged in or removed. Folders that can't be read count as empty instead of raising an error.
 */
#include "core/serial/port_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tunedeck {

namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Name order with digit runs compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
        ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
        ++ej;
      // Without leading zeros, the longer run is the larger number.
      std::size_t si = i, sj = j;
      // Stops at the last digit, so a run of zeros keeps one: "007" is compared as "7" and "000"
      // as "0".
      while (si + 1 < ei && a[si] == '0')
        ++si;
      while (sj + 1 < ej && b[sj] == '0')
        ++sj;
      // For ttyUSB2 and ttyUSB10 the runs are 1 and 2 digits long, so ttyUSB2 sorts first. No run
      // is converted to an integer, so a long one can't overflow.
      if (ei - si != ej - sj)
        return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0)
        return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j])
        return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name is used up: the one with nothing left sorts first, ttyS before ttyS0.
  return a.size() - i < b.size() - j;
}

// The order is whatever the file system gives, so callers must sort. An error part way ends the
// list with the names read so far.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A terminal with serial hardware: it has a device behind it, and where the kernel tells the
// UART type (8250-style ports are listed whether or not a UART is there), that type is known.
bool IsSerialHardware(const fs::path& tty) {
  if (!Exists(tty / "device"))
    return false;
  std::ifstream type(tty / "type");
  int value = -1;
  if (type >> value)
    return value != 0;  // 0: no UART found
  // No readable type number: the device link alone decides.
  return true;
}

}  // namespace

std::vector<std::string> EnumerateSerialDevices(const SerialDeviceDirs& dirs) {
  std::vector<std::string> found;
  const fs::path dev(dirs.dev);
  // Sorts within one group only; the order of the calls decides which group gets the lower port
  // numbers.
  auto add_group = [&](std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), NaturalLess);
    for (auto& name : names)
      found.push_back((dev / name).string());
  };
  const std::vector<std::string> dev_names = Names(dirs.dev);
#if defined(__APPLE__)
  std::vector<std::string> cu;
  for (const auto& name : dev_names) {
    if (StartsWith(name, "cu."))
      cu.push_back(name);
  }
  add_group(std::move(cu));
#else
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::string> group;
    for (const auto& name : dev_names) {
      if (StartsWith(name, prefix))
        group.push_back(name);
    }
    add_group(std::move(group));
  }
  std::vector<std::string> others;
  for (const auto& name : Names(dirs.sys_tty)) {
    // Already added from the dev folder above; a second entry would shift the numbers of the ports
    // that follow.
    if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM"))
      continue;
    if (!IsSerialHardware(fs::path(dirs.sys_tty) / name))
      continue;
    if (Exists(dev / name))
      others.push_back(name);
  }
  add_group(std::move(others));
#endif
  return found;
}

std::optional<std::string> ResolvePortName(
    std::int32_t port_no, const PortSettingLookup& lookup,
    const std::function<std::vector<std::string>()>& enumerate) {
  if (port_no < 1)
    return std::nullopt;
  if (lookup) {
    if (auto path = lookup("COM" + std::to_string(port_no)); path && !path->empty())
      return path;
  }
  if (!enumerate)
    return std::nullopt;
  const std::vector<std::string> devices = enumerate();
  // With three devices, port 3 gives devices[2] and port 4 gives nothing.
  if (static_cast<std::size_t>(port_no) > devices.size())
    return std::nullopt;
  return devices[static_cast<std::size_t>(port_no) - 1];
}

PortResolver MakePortResolver(PortSettingLookup lookup, SerialDeviceDirs dirs) {
  // The returned function owns both captures; the inner lambda may borrow dirs because it is only
  // used during the call.
  return [lookup = std::move(lookup), dirs = std::move(dirs)](std::int32_t port_no) {
    return ResolvePortName(port_no, lookup, [&dirs] { return EnumerateSerialDevices(dirs); });
  };
}

}  // namespace tunedeck
