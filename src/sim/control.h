#pragma once
// The virtual device's control commands, one a line, so a test can swap the servo on the line
// while a program talks to it:
//   detach                 no device on the line (the echo stays, nothing answers)
//   detach ID              the servos of that ID leave the line
//   attach ID [BLOCKHEX]   a fresh servo with that ID (0..31) and block (116 hex digits;
//                          default: VirtualDevice::DefaultBlock()): on a chain, added behind
//                          the others; otherwise in place of the one on the line
//   two [ID]               a second device joins the servo of ID (default: the first one):
//                          two answer its frames at once
//   hand ID POSITION       a hand puts the joint of ID at POSITION (0..16383)
//   sweep ID FROM TO MS    a hand moves it from FROM to TO linearly over MS milliseconds; the
//                          free frame answers the moving position
//   fault KIND...          adds a fault written as tunedeck-sim's --fault takes it
//   fault clear            drops every fault
//   status                 "detached", or "ID n BLOCK hex" per servo ("two ID n BLOCK hex" with
//                          two), joined by "; "
// Each command answers one line: "ok", the status, or "error: ..." (and changes nothing).
#include <optional>
#include <string>
#include <string_view>

#include "sim/virtual_device.h"

namespace tunedeck {

std::string RunControlCommand(VirtualDevice& device, std::string_view line);

}  // namespace tunedeck
