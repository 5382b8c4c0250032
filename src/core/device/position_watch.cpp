/*
 * Puts a joint's reading through two checks, agreement within one call and then with the same ID's
 * stored reading from an earlier call; failing either leaves the position empty and fills the
 * reason.
 */
#include "core/device/position_watch.h"

#include <cstdio>

namespace tunedeck {

WatchedPosition PositionWatch::Read(DeviceBus& bus, std::int32_t id) {
  WatchedPosition out;
  const SoundPosition read = ReadSoundPosition(bus, id);
  out.read = read.result;
  if (read.result == PositionReadResult::kNoAnswer) {
    out.why = "ID " + std::to_string(id) + " did not answer the free frame (asked twice)";
    return out;
  }
  if (!read.Ok()) {
    out.why = UnsoundPositionText(id);
    return out;
  }
  const auto now = std::chrono::steady_clock::now();
  std::optional<Reading> before;
  if (const auto it = last_.find(id); it != last_.end()) {
    before = it->second;
  }
  // Stored even if rejected below: should the older reading be the wrong one, the next is measured
  // against this one. Failed reads returned earlier, leaving the entry and its time untouched.
  last_[id] = {read.position, now};
  // At 16256 units a second, 0.1 s allows about 1626 units.
  if (before && !PositionsAgree(before->position, read.position, now - before->at)) {
    // Two sound readings, one of them far off: which is unknown, so this one is not shown.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2g s",
                  std::chrono::duration<double>(now - before->at).count());
    out.read = PositionReadResult::kUnsound;
    out.why = "ID " + std::to_string(id) + ": read " + std::to_string(read.position) +
              " right after " + std::to_string(before->position) +
              ", further than a joint travels in " + seconds + " (noise on the line?)";
    return out;
  }
  out.position = read.position;
  return out;
}

}  // namespace tunedeck
