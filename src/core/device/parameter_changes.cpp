/*
 * Builds a callback that decodes a block, lays the named changes over its values and encodes the
 * result into the same block.
 */
#include "core/device/parameter_changes.h"

#include "core/protocol/parameter_block.h"

namespace tunedeck {

std::function<void(ParameterBlock&)> ChangeParameters(std::vector<ParameterEntry> changes) {
  return [changes = std::move(changes)](ParameterBlock& block) {
    const ParameterValues shown = ClampToEditorRanges(DecodeParameterValues(block));
    ParameterEntries entries{};
    for (std::size_t i = 0; i < kParameterKeyCount; ++i) {
      entries[i] = {kParameterKeys[i].key, ParameterEntryValue(shown, kParameterKeys[i].key)};
      // The loop does not stop at a match, so the last of two changes to one key wins.
      for (const ParameterEntry& change : changes) {
        if (change.key == entries[i].key) {
          entries[i].value = change.value;
        }
      }
    }
    EncodeParameterValues(ToParameterValues(entries, shown), block);
  };
}

}  // namespace tunedeck
