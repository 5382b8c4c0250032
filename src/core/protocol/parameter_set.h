#pragma once
// The editor's values (the parameter set) as a plain struct, with the editor's ranges and
// factory values, so every front end clamps alike.
#include <cstdint>

namespace tunedeck {

struct ParameterValues {
  std::int32_t STR1 = 60, SPD1 = 127, STR2 = 30, SPD2 = 127, STR3 = 15, SPD3 = 127;
  std::int32_t PUNCH = 1, DBAND = 2;
  std::int32_t DUMP = 2;  // 1 or 2
  std::int32_t SAF = 250;
  bool REVERSE = false;
  bool PWM = false;  // PWM disable
  std::int32_t UPLIM = 11500, LWLIM = 3500;
  std::int32_t offset = 170;  // not clamped; not part of the factory values
  bool operator==(const ParameterValues&) const = default;
};

struct ValueRange {
  std::int32_t min, max;
  constexpr std::int32_t Clamp(std::int32_t v) const { return v < min ? min : v > max ? max : v; }
};

namespace ranges {
constexpr ValueRange kStretch{1, 127};  // STR1..3, SPD1..3, live stretch and speed
constexpr ValueRange kPunch{1, 10};
constexpr ValueRange kDeadBand{1, 5};
constexpr ValueRange kProtection{10, 255};  // SAF
constexpr ValueRange kUpperLimit{8000, 11500};  // UPLIM, limiter (L)
constexpr ValueRange kLowerLimit{3500, 6000};   // LWLIM, limiter (R)
constexpr ValueRange kMove{350, 1150};          // the MOVE bar, in units of 10
constexpr ValueRange kOffset{100, 210};         // offset steps and typed offsets
}  // namespace ranges

}  // namespace tunedeck
