// The virtual device's protocol engine fed any bytes: every byte is echoed, the ID stays 0..31,
// only whole frames are answered, and nothing is logged that was not received.
//
// Input: one set-up byte (bit 0: a second device, bit 1: detached, bit 2: paced, bits 3..6: a
// fault, bit 7: the fault on every frame), then chunks of [gap in ms][length][bytes].
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "sim/virtual_device.h"

using namespace tunedeck;

namespace {

constexpr FaultKind kFaults[] = {
    FaultKind::kSilent,    FaultKind::kShort,   FaultKind::kLong,    FaultKind::kGarbage,
    FaultKind::kLate,      FaultKind::kHangup,  FaultKind::kReply,   FaultKind::kNoEcho,
    FaultKind::kWrongEcho, FaultKind::kCollide, FaultKind::kNoStore,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t setup = data[0];
  ++data;
  --size;
  DeviceOptions options;
  options.pace = (setup & 0x04) != 0;
  options.seed = setup;
  VirtualDevice device(options);
  if ((setup & 0x01) != 0) {
    device.SetSecondDevice(true);
  }
  if ((setup & 0x02) != 0) {
    device.Detach();
  }
  const std::size_t fault = (setup >> 3) & 0x0F;
  const bool faulty = fault >= 1 && fault <= std::size(kFaults);
  if (faulty) {
    Fault f(kFaults[fault - 1], (setup & 0x80) != 0 ? Fault::kEveryFrame : 1);
    if (f.kind == FaultKind::kReply) {
      f.reply = {0x81, 0x00, 0x7F};
    }
    device.InjectFault(f);
  }

  SimClock::time_point now{};
  std::size_t fed = 0;
  while (size >= 2) {
    now += std::chrono::milliseconds(data[0]);
    const std::size_t n = std::min<std::size_t>(data[1], size - 2);
    const Bytes chunk(data + 2, data + 2 + n);
    data += 2 + n;
    size -= 2 + n;
    const Bytes sent = device.Receive(chunk, now);
    fed += n;
    if (!faulty) {
      FUZZ_CHECK(sent.size() >= chunk.size());
    }
    FUZZ_CHECK(device.Id() >= 0 && device.Id() <= kMaxId);
    now += LineTime(static_cast<std::int64_t>(n));
  }
  std::size_t logged = 0;
  for (const FrameLogEntry& entry : device.Log()) {
    FUZZ_CHECK(!entry.bytes.empty());
    FUZZ_CHECK(!entry.answered || entry.complete);
    logged += entry.bytes.size();
  }
  FUZZ_CHECK(logged <= fed);
  return 0;
}
