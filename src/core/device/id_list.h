#pragma once
// How every program names a set of servos on one bus, in the same words: the IDs that answer a
// scan, the joints a free frame is about to make limp.
#include <cstdint>
#include <string>
#include <vector>

namespace tunedeck {

// "1, 4, 9".
std::string IdListText(const std::vector<std::int32_t>& ids);
// "ID 4", "IDs 1, 4, 9".
std::string IdWordsText(const std::vector<std::int32_t>& ids);
// "3 servos answer (1, 4, 9)", "1 servo answers (4)".
std::string ServosAnswerText(const std::vector<std::int32_t>& ids);
// Said before the first free frame: "joints 1, 4, 9 go limp: support the robot" ("joint 4 goes
// limp: ..." for one).
std::string LimpWarning(const std::vector<std::int32_t>& ids);
// "ID 4 is given twice" for the first ID a list repeats; empty when each is there once.
std::string RepeatedIdText(const std::vector<std::int32_t>& ids);

}  // namespace tunedeck
