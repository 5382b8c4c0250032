#pragma once
// Opening a serial port for the bus, as every program that talks to servos from the command
// line or a script does: the argument resolved (a path, a /dev/serial/by-id name, or COMn
// through the settings file), the bus's line settings, the port held exclusively, the buffers
// purged. Exchanges then run on the caller's thread: the component starts no worker threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/serial/comm_x.h"

namespace tunedeck {

struct BusPort {
  std::unique_ptr<TCommX> comm;  // open, when the port opened
  // The device path, absolute: it names the same device from anywhere (snapshots, messages).
  std::string path;
  // Why it did not open: no-such-device (also for an argument that resolves to nothing),
  // permission-denied, port-busy, not-serial-port, port-open-failed.
  std::string code;
  std::string message;
  bool Ok() const { return comm != nullptr; }
};

// `settings_file`: where a COMn argument is looked up. `before_open`, when given, is called with
// the resolved path before the port is opened; it may throw to stop there.
BusPort OpenBusPort(const std::string& given, const std::string& settings_file,
                    std::int32_t timeout_ms,
                    const std::function<void(const std::string&)>& before_open = {});

// A device path already resolved (the scope resolves it to tell whether the port changed), opened
// as OpenBusPort opens it, with the same codes and words when it does not. The thread that calls
// it owns the port.
BusPort OpenBusPortAt(const std::string& path, std::int32_t timeout_ms);

}  // namespace tunedeck
