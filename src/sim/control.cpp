#include "sim/control.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

namespace tunedeck {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<ParameterBlock> ParseBlockHex(std::string_view text) {
  if (text.size() != 2 * kBlockSize) {
    return std::nullopt;
  }
  ParameterBlock block{};
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    block[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return block;
}

std::string BlockHex(const ParameterBlock& block) {
  std::string s;
  char buf[3];
  for (const std::uint8_t b : block) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

namespace {

std::optional<std::int32_t> ParseId(const std::string& text) {
  std::int32_t id = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id < 0 || id > kMaxId) {
    return std::nullopt;
  }
  return id;
}

std::string ServoStatus(const ServoState& servo) {
  return std::string(servo.twin ? "two " : "") + "ID " + std::to_string(servo.id) + " BLOCK " +
         BlockHex(servo.block);
}

}  // namespace

std::string RunControlCommand(VirtualDevice& device, std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  if (words.empty()) {
    return "error: empty command";
  }
  const std::string& command = words[0];
  if (command == "detach" && words.size() == 1) {
    device.Detach();
    return "ok";
  }
  // "detach ID"; a word that is no number at all is no command.
  if (command == "detach" && words.size() == 2 &&
      words[1].find_first_not_of("0123456789") == std::string::npos) {
    const std::optional<std::int32_t> id = ParseId(words[1]);
    if (!id) {
      return "error: not an ID 0..31: " + words[1];
    }
    return device.DetachId(*id) ? "ok" : "error: no device with ID " + words[1];
  }
  if (command == "attach" && (words.size() == 2 || words.size() == 3)) {
    const std::optional<std::int32_t> id = ParseId(words[1]);
    if (!id) {
      return "error: not an ID 0..31: " + words[1];
    }
    ParameterBlock block = VirtualDevice::DefaultBlock();
    if (words.size() == 3) {
      const std::optional<ParameterBlock> given = ParseBlockHex(words[2]);
      if (!given) {
        return "error: not a block of 116 hex digits: " + words[2];
      }
      block = *given;
    }
    if (device.Chain()) {
      device.AddServo(*id, block);
    } else {
      device.Attach(*id, block);
    }
    return "ok";
  }
  if (command == "two" && (words.size() == 1 || words.size() == 2)) {
    if (!device.Attached()) {
      return "error: no device on the line";
    }
    if (words.size() == 1) {
      device.SetSecondDevice(true);
      return "ok";
    }
    const std::optional<std::int32_t> id = ParseId(words[1]);
    if (!id) {
      return "error: not an ID 0..31: " + words[1];
    }
    return device.SetTwin(*id) ? "ok" : "error: no device with ID " + words[1];
  }
  if (command == "status" && words.size() == 1) {
    const std::vector<ServoState> servos = device.Servos();
    if (servos.empty()) {
      return "detached";
    }
    std::string status;
    for (const ServoState& servo : servos) {
      status += (status.empty() ? "" : "; ") + ServoStatus(servo);
    }
    return status;
  }
  return "error: unknown command: " + std::string(line);
}

}  // namespace tunedeck
