#pragma once
// The block-write hook that keeps a snapshot of every block a write replaces, for the window,
// the command line and the assembly line alike.
#include <functional>
#include <string>

#include "core/device/sequences.h"

namespace tunedeck {

struct SnapshotHookOptions {
  std::string folder;  // where snapshots go; empty: DefaultSnapshotFolder()
  // The command line's rule: no write without its snapshot. The window writes anyway and
  // reports the failure.
  bool refuse_on_failure = true;
  std::function<void(const std::string& path)> on_saved;
  std::function<void(const std::string& error)> on_failure;
};

// The ID a block write reaches: the ID list index's ID, or 31 for "what number" (header 0xFF).
std::int32_t IdOfIndex(std::int32_t selected_index);

BlockWriteHook MakeSnapshotHook(SnapshotHookOptions options);

}  // namespace tunedeck
