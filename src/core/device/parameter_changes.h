#pragma once
// Named parameters changed over the block just read from the device: what `set` does, in every
// program that offers it.
#include <functional>
#include <string_view>
#include <vector>

#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

// The key named NAME, in any letter case ("str1" is STR1); nullptr for no key.
const ParameterKeyInfo* FindParameterKey(std::string_view name);

// A block change for the read-modify-write: `changes` over the device's own values as the
// window shows them after READ; every byte no parameter holds (the offset among them) goes back
// as it was read.
std::function<void(ParameterBlock&)> ChangeParameters(std::vector<ParameterEntry> changes);

}  // namespace tunedeck
