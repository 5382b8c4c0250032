/*
 * Carries out one line of the control channel on the virtual device and returns the one-line
 * answer. The line is split into words, and a command is picked by its first word together with
 * the number of words. Arguments are checked before the device is changed, so a malformed one
 * leaves it as it was. Apart from status, a command answers "ok" or a text starting with "error:
 * ".
 */
#include "sim/control.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace tunedeck {

namespace {

std::optional<std::int32_t> ParseId(const std::string& text) {
  std::int32_t id = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole word must be the number: "4x" stops early and fails, "99999999999" overflows and
  // fails, and "-1" parses but is out of range.
  if (ec != std::errc() || end != text.data() + text.size() || id < 0 || id > kMaxId) {
    return std::nullopt;
  }
  return id;
}

// What the position answer's two 7-bit halves can carry.
constexpr std::int32_t kMaxPosition = 0x3FFF;

// A servo with a twin is marked in front, as in "two ID 4 BLOCK ...".
std::string ServoStatus(const ServoState& servo) {
  return std::string(servo.twin ? "two " : "") + "ID " + std::to_string(servo.id) + " BLOCK " +
         BlockToHex(servo.block);
}

}  // namespace

std::string RunControlCommand(VirtualDevice& device, std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  // Extraction skips any run of white space, so extra blanks don't count and no word is empty.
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
    // Digits alone may still be out of range: "detach 99" gets the ID error, while "detach foo"
    // never comes here and ends as an unknown command.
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
      const std::optional<ParameterBlock> given = BlockFromHex(words[2]);
      if (!given) {
        return "error: not a block of 116 hex digits: " + words[2];
      }
      block = *given;
    }
    // On a chain the servos already there stay; otherwise the new one takes the place of the old.
    if (device.Chain()) {
      device.AddServo(*id, block);
    } else {
      device.Attach(*id, block);
    }
    return "ok";
  }
  if (command == "two" && (words.size() == 1 || words.size() == 2)) {
    // Asked before the ID is read, so with nothing attached even "two 99" answers that there is no
    // device.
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
  // A hand on a joint: the demo and the tests play a person moving it.
  if ((command == "hand" && words.size() == 3) || (command == "sweep" && words.size() == 5)) {
    const std::optional<std::int32_t> id = ParseId(words[1]);
    if (!id) {
      return "error: not an ID 0..31: " + words[1];
    }
    std::int32_t numbers[3] = {0, 0, 0};  // from, to, ms
    const bool sweep = command == "sweep";
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::string& text = words[i];
      // The three words of a sweep fill the slots in order. A hand has one position, which goes to
      // the "to" slot and is copied to "from" afterwards: "hand 4 8000" becomes a move from 8000
      // to 8000 in 0 ms.
      std::int32_t& value = numbers[sweep ? i - 2 : 1];
      const bool is_ms = sweep && i == 4;
      const std::int32_t max = is_ms ? 3'600'000 : kMaxPosition;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        return std::string("error: not ") +
               (is_ms ? "a time 0..3600000 ms: " : "a position 0..16383: ") + text;
      }
    }
    if (!sweep) {
      numbers[0] = numbers[1];
    }
    return device.MoveByHand(*id, numbers[0], numbers[1], std::chrono::milliseconds(numbers[2]))
               ? "ok"
               : "error: no device with ID " + words[1];
  }
  if (command == "fault" && words.size() == 2) {
    // Tested ahead of ParseFault, so "clear" is never taken for a kind of fault.
    if (words[1] == "clear") {
      device.ClearFaults();
      return "ok";
    }
    const std::optional<Fault> fault = ParseFault(words[1]);
    if (!fault) {
      return "error: bad fault: " + words[1];
    }
    device.InjectFault(*fault);
    return "ok";
  }
  if (command == "status" && words.size() == 1) {
    const std::vector<ServoState> servos = device.Servos();
    if (servos.empty()) {
      return "detached";
    }
    std::string status;
    for (const ServoState& servo : servos) {
      // The separator goes before each servo but the first, so none trails at the end.
      status += (status.empty() ? "" : "; ") + ServoStatus(servo);
    }
    return status;
  }
  // Known commands with the wrong number of words end here too, such as "hand 4".
  return "error: unknown command: " + std::string(line);
}

}  // namespace tunedeck
