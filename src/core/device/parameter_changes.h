#pragma once
// Named parameters changed over the block just read from the device: what `set` does, in every
// program that offers it.
#include <functional>
#include <vector>

#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {

// A block change for the read-modify-write: `changes` over the device's own values as the
// window shows them after READ; every byte no parameter holds (the offset among them) goes back
// as it was read.
std::function<void(ParameterBlock&)> ChangeParameters(std::vector<ParameterEntry> changes);

}  // namespace tunedeck
