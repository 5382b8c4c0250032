#pragma once
// Reading where a joint stands, soundly, and keeping its targets within its limits.
//
// A position answer is two 7-bit halves behind the servo's own answer header. One answer proves
// little on a noisy line: noise within those bits reads like a position, and a joint sent there
// moves where nobody asked. So a position that anything is built on (a hold, the start of a play,
// a captured pose, a taught limit) comes from two readings in a row that agree within what the
// joint can travel between them; each reading is a whole answer with the servo's header, 7-bit
// bytes, no line error and nothing behind it.
//
// Thread contract: plain functions over the bus, one exchange at a time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_bus.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

// What a servo can report: two 7-bit halves, 0..16383. A reading outside it (a byte with its top
// bit set) comes from no servo.
inline constexpr ValueRange kReportableRange{0, 16383};
// The fastest a joint travels, in position units a second: the device's top live speed (127)
// at 64 units a second for each step, with room for a hand that moves a limp joint faster.
inline constexpr std::int32_t kTopTravelPerSecond = 127 * 64 * 2;
// Two readings within this many units agree however close together they came: the last bit of
// a position flickers on a joint that stands still.
inline constexpr std::int32_t kReadingJitter = 8;
// Readings asked before a joint's position counts as unreadable: two that agree within these.
inline constexpr std::int32_t kMaxPositionReads = 4;
// An answer that did not come may still be on its way: bytes of a servo that answers late would
// spoil the next reading, and with it the pair that could agree. After an unanswered reading the
// line is listened to until this long after its frame went out, before the next one.
inline constexpr std::chrono::milliseconds kLateAnswerWindow{200};

// The position an answer to `frame` (a position or free frame) carries, when the answer is
// sound: the whole reply with its echo, the answer header of the servo asked (the frame's header
// with bit 7 cleared), both position bytes below 0x80 and no line error while it came. Bytes
// trailing the answer are for the caller to look at (DeviceBus::TrailingReply).
std::optional<std::int32_t> SoundPositionAnswer(const Transfer& transfer, const Frame& frame);

// Two readings `between` apart agree when they differ by no more than the joint can travel in
// that time.
bool PositionsAgree(std::int32_t a, std::int32_t b, std::chrono::nanoseconds between);

// One position reading: the free frame (the joint goes limp, or stays limp) or, with
// `held_target`, the position frame to that target (a holding joint goes on holding it). Polled
// back to back with the exchange before when `poll` (DeviceBus::Poll). None when the answer is
// not sound or something trails it.
std::optional<std::int32_t> ReadPositionOnce(DeviceBus& bus, std::int32_t id,
                                             std::optional<std::int32_t> held_target = {},
                                             bool poll = false);

enum class PositionReadResult : std::uint8_t {
  kSound,     // two readings in a row agreed
  kNoAnswer,  // no reply beyond the echo, asked twice: nobody holds the ID
  kUnsound,   // answers came, but no two in a row were sound and agreed
};

struct SoundPosition {
  PositionReadResult result = PositionReadResult::kNoAnswer;
  std::int32_t position = 0;  // kSound: the later of the two readings
  std::int32_t reads = 0;     // frames sent
  bool Ok() const { return result == PositionReadResult::kSound; }
};

// Readings of joint `id` until two in a row agree, at most kMaxPositionReads (an unanswered one
// waits out kLateAnswerWindow before the next). Without
// `held_target` through the free frame (the joint is limp afterwards: the caller says so, or
// holds it at once); with it, through the position frame to that target.
SoundPosition ReadSoundPosition(DeviceBus& bus, std::int32_t id,
                                std::optional<std::int32_t> held_target = {});

// "ID 4: its position could not be read soundly (noise on the line?)".
std::string UnsoundPositionText(std::int32_t id);

// A joint's limits as its block says: LIM_R (lower) to LIM_L (upper).
struct TargetLimits {
  std::int32_t lower = 3500;   // LIM_R
  std::int32_t upper = 11500;  // LIM_L
  bool Within(std::int32_t target) const { return target >= lower && target <= upper; }
};
TargetLimits TargetLimitsOf(const ParameterValues& values);

// Why `target` lies outside the limits, or empty: "below its LIM_R (lower) 4300", "above its
// LIM_L (upper) 10000".
std::string OutsideLimitsWhy(std::int32_t target, const TargetLimits& limits);
// "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent", or empty within them.
std::string TargetRefusal(std::int32_t id, std::int32_t target, const TargetLimits& limits);

struct JointLimits {
  // One for each ID asked, in order; default values for a joint that did not answer.
  std::vector<ParameterValues> values;
  // No answer to the block read, asked twice.
  std::vector<std::int32_t> silent;
  // This joint's block reads never agreed: the reads stopped there.
  std::optional<std::int32_t> unstable;
  bool Ok() const { return silent.empty() && !unstable; }
  TargetLimits Of(std::size_t index) const { return TargetLimitsOf(values.at(index)); }
};

// Limits from a garbled read could let a target past them: only a sound block read counts, and
// a silent joint is asked twice.
JointLimits ReadJointLimits(DeviceBus& bus, const std::vector<std::int32_t>& ids);

}  // namespace tunedeck
