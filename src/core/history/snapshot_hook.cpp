/*
 * Builds the callback that files a snapshot from a pending block write, pairing the block read
 * with the one about to replace it. Its result tells the caller whether the write may go ahead.
 */
#include "core/history/snapshot_hook.h"

#include <utility>

#include "core/history/snapshot.h"

namespace tunedeck {

std::int32_t IdOfIndex(std::int32_t selected_index) {
  // Index 1 gives ID 0; index 0 gives -1, whose bits are all set, so the mask leaves 31.
  return (selected_index - 1) & kIdMask;
}

BlockWriteHook MakeSnapshotHook(SnapshotHookOptions options) {
  return [options = std::move(options)](const PendingBlockWrite& write) {
    // Resolved on each write, so an empty option follows the environment of that moment.
    const std::string folder = options.folder.empty() ? DefaultSnapshotFolder() : options.folder;
    SnapshotWrite saved;
    if (folder.empty()) {
      saved.error = "no folder for snapshots: neither XDG_STATE_HOME nor HOME is set";
    } else {
      SnapshotRecord record;
      record.time = SnapshotClock::now();
      record.port = std::string(write.port);
      record.id = IdOfIndex(write.selected_index);
      record.operation = std::string(write.operation);
      record.block = write.read;
      record.written = write.to_write;
      saved = WriteSnapshot(folder, record);
    }
    if (saved.ok()) {
      if (options.on_saved) {
        options.on_saved(saved.path);
      }
      return true;
    }
    if (options.on_failure) {
      options.on_failure(saved.error);
    }
    // A failed snapshot blocks the write only under refuse_on_failure, whether or not on_failure
    // is set.
    return !options.refuse_on_failure;
  };
}

}  // namespace tunedeck
