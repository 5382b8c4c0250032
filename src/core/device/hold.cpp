/*
 * Reads joint positions through free frames and, for holding, sends each joint's own position back
 * as its target. HoldJoint does this for one joint, and HoldJoints finishes each ID before
 * starting the next, so one joint at a time goes limp. The resulting list feeds NotHeldText and
 * AnyUnsound, which tell noisy reads from silence. LimpJoints stops after the read and leaves the
 * joints limp.
 */
#include "core/device/hold.h"

#include <algorithm>

#include "core/device/id_list.h"
#include "core/device/sequences.h"

namespace tunedeck {

HeldJoint HoldJoint(DeviceBus& bus, std::int32_t id) {
  HeldJoint out;
  out.id = id;
  const SoundPosition read = ReadSoundPosition(bus, id);
  out.read = read.result;
  if (!read.Ok()) {
    return out;
  }
  out.position = read.position;
  out.target = read.position;
  // Ends at the first full answer. After a failed first ask the bus no longer counts as clean, so
  // the second waits for a quiet line.
  for (int ask = 0; ask < 2 && !out.held; ++ask) {
    // Right behind the free frame's clean answer the line is only looked at, so the joint is
    // limp for as short a time as the bus allows.
    const Transfer t = bus.Poll(PositionFrame(IndexForId(id), out.target), kPositionReplyLength);
    out.held = t.Ok();
    // Overwritten by each ask, so it means something only when held is true.
    out.exchange = std::chrono::microseconds(t.micros);
  }
  return out;
}

std::vector<HeldJoint> HoldJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids) {
  std::vector<HeldJoint> out;
  out.reserve(ids.size());
  for (const std::int32_t id : ids) {
    out.push_back(HoldJoint(bus, id));
  }
  return out;
}

std::string NotHeldText(const std::vector<HeldJoint>& joints) {
  std::string text;
  std::vector<std::int32_t> silent;
  for (const HeldJoint& j : joints) {
    if (j.held) {
      continue;
    }
    if (j.read == PositionReadResult::kUnsound) {
      text += (text.empty() ? "" : "; ") + UnsoundPositionText(j.id);
    } else {
      // Also takes a joint that was read soundly but whose position frame got no answer twice.
      silent.push_back(j.id);
    }
  }
  if (!silent.empty()) {
    text += (text.empty() ? "" : "; ") + IdWordsText(silent) + " did not answer";
  }
  return text;
}

bool AnyUnsound(const std::vector<HeldJoint>& joints) {
  return std::any_of(joints.begin(), joints.end(), [](const HeldJoint& j) {
    return !j.held && j.read == PositionReadResult::kUnsound;
  });
}

std::vector<LimpJoint> LimpJoints(DeviceBus& bus, const std::vector<std::int32_t>& ids) {
  std::vector<LimpJoint> out;
  out.reserve(ids.size());
  for (const std::int32_t id : ids) {
    const SoundPosition read = ReadSoundPosition(bus, id);
    LimpJoint joint{id, read.result, std::nullopt};
    if (read.Ok()) {
      // Without a sound read the position stays empty, so a caller can't mistake it for a real
      // zero.
      joint.position = read.position;
    }
    out.push_back(joint);
  }
  return out;
}

}  // namespace tunedeck
