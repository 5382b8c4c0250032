#pragma once
// TCommDcb: the component's own record of a port's line settings, laid out as the device control
// block of the Windows serial interface (the fields the component uses), so the flow-control
// rules and the setters read the same on every system. The line layer translates it to the
// system's own settings (termios on POSIX) when it is applied.
#include <cstdint>

namespace tunedeck {

struct TCommDcb {
  std::uint32_t BaudRate = 0;
  std::uint32_t Flags = 0;  // the flags word, bits below
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;    // kNoParity ...
  std::uint8_t StopBits = 0;  // kOneStopBit ...
  char XonChar = 17;
  char XoffChar = 19;

  bool operator==(const TCommDcb&) const = default;
};

namespace dcb {
// Flags word.
constexpr std::uint32_t kBinary = 0x0001;
constexpr std::uint32_t kParity = 0x0002;
constexpr std::uint32_t kOutxCtsFlow = 0x0004;
constexpr std::uint32_t kOutxDsrFlow = 0x0008;
constexpr int kDtrControlShift = 4;  // 2 bits
constexpr std::uint32_t kDsrSensitivity = 0x0040;
constexpr std::uint32_t kTxContinueOnXoff = 0x0080;
constexpr std::uint32_t kOutX = 0x0100;
constexpr std::uint32_t kInX = 0x0200;
constexpr std::uint32_t kErrorChar = 0x0400;
constexpr std::uint32_t kNull = 0x0800;
constexpr int kRtsControlShift = 12;  // 2 bits
constexpr std::uint32_t kAbortOnError = 0x4000;

// fDtrControl values.
constexpr std::uint32_t kDtrDisable = 0, kDtrEnable = 1, kDtrHandshake = 2;
// fRtsControl values.
constexpr std::uint32_t kRtsDisable = 0, kRtsEnable = 1, kRtsHandshake = 2, kRtsToggle = 3;

constexpr std::uint32_t DtrControl(std::uint32_t flags) {
  return (flags >> kDtrControlShift) & 3;
}
constexpr std::uint32_t RtsControl(std::uint32_t flags) {
  return (flags >> kRtsControlShift) & 3;
}

// Parity field.
constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                       kSpaceParity = 4;
// StopBits field.
constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
}  // namespace dcb

}  // namespace tunedeck
