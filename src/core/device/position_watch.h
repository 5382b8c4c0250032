#pragma once
// Positions shown as they come (a watch, a live plot): each one read soundly through the free
// frame (ReadSoundPosition), and one that lies further from the reading before it than the joint
// can travel in the time between is shown as unreadable as well. A number shown is a position
// the joint had; a bad reading shows as none, with the reason, and the watch goes on.
//
// Thread contract: one object per watching thread, over its bus.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/device/device_bus.h"
#include "core/device/position_read.h"

namespace tunedeck {

struct WatchedPosition {
  PositionReadResult read = PositionReadResult::kNoAnswer;
  std::optional<std::int32_t> position;  // to show; none when unreadable
  std::string why;                       // why none: in words a program prints
};

class PositionWatch {
 public:
  // The free frame (the joint goes limp, or stays limp) until two readings agree.
  WatchedPosition Read(DeviceBus& bus, std::int32_t id);

 private:
  struct Reading {
    std::int32_t position = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::int32_t, Reading> last_;  // each joint's latest sound reading
};

}  // namespace tunedeck
