#pragma once
// tunedeck-cli teach (declared with the other commands) and its ID list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace tunedeck {

// "1,4", "0-31", "1,3-5": IDs 0..31 in the order given, each once. Empty with `error` set for
// anything else.
std::optional<std::vector<std::int32_t>> ParseIdList(std::string_view text, std::string& error);

}  // namespace tunedeck
