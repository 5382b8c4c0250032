#pragma once
// How long bytes take on the bus's wire: 11 bits a byte (start, 8 data, even parity, stop) at
// 115200 bit/s, about 95.5 us a byte. The one measure for the virtual device's pacing, the
// doctor's exchange times and what an exchange costs before it has been timed.
#include <chrono>
#include <cstdint>

namespace tunedeck {

inline constexpr std::int32_t kBusBitRate = 115200;
inline constexpr std::int64_t kBusCharacterBits = 11;

constexpr std::chrono::nanoseconds LineTime(std::int64_t bytes) {
  return std::chrono::nanoseconds(bytes * kBusCharacterBits * 1'000'000'000LL / kBusBitRate);
}

}  // namespace tunedeck
