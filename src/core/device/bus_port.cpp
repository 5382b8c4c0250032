#include "core/device/bus_port.h"

#include <filesystem>
#include <optional>

#include "core/device/device_bus.h"
#include "core/device/port_argument.h"
#include "core/doctor/port_list.h"

namespace tunedeck {

namespace {

// Absolute, so the path names the same device from anywhere (snapshots, messages).
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

BusPort OpenBusPort(const std::string& given, const std::string& settings_file,
                    std::int32_t timeout_ms,
                    const std::function<void(const std::string&)>& before_open) {
  BusPort out;
  PortArgumentContext where;
  where.settings_file = settings_file;
  std::string error;
  const std::optional<std::string> path = ResolvePortArgument(given, where, error);
  if (!path) {
    out.code = "no-such-device";
    out.message = error;
    return out;
  }
  const std::string resolved = AbsolutePath(*path);
  if (before_open) {
    before_open(resolved);
  }
  return OpenBusPortAt(resolved, timeout_ms);
}

BusPort OpenBusPortAt(const std::string& path, std::int32_t timeout_ms) {
  BusPort out;
  out.path = AbsolutePath(path);
  auto comm = std::make_unique<TCommX>();
  // The window's line settings, without its settle pauses: every exchange waits for its own
  // echo, so nothing is left in the output when the port closes.
  SetBusLine(*comm, timeout_ms);
  comm->SetSettlePauses(false);
  comm->SetDirect(true);
  comm->SetPortResolver([resolved = out.path](std::int32_t) { return resolved; });
  comm->SetPortNo(1);
  try {
    comm->Open();
  } catch (const ECommError& e) {
    // Why, only now: the check opens the port once more, which a port that opens need not pay.
    const PortAccess access = CheckPortAccess(out.path);
    if (!access.Ok()) {
      out.code = access.problem == PortProblem::kNoSuchDevice ? "no-such-device"
                 : access.problem == PortProblem::kPermission ? "permission-denied"
                 : access.problem == PortProblem::kBusy       ? "port-busy"
                 : access.problem == PortProblem::kNotSerial  ? "not-serial-port"
                                                              : "port-open-failed";
      out.message = access.reason;
      return out;
    }
    out.code = "port-open-failed";
    out.message = "cannot set up " + out.path + " as a serial line (" + e.what() +
                  "); check that it is a serial adapter";
    return out;
  }
  comm->PurgeReceive();
  comm->PurgeTransmit();
  out.comm = std::move(comm);
  return out;
}

}  // namespace tunedeck
