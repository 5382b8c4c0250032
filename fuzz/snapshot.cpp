// Snapshots: any file either reads into a record or says why not; a record read writes and
// reads back as itself; the time and hex helpers round-trip.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/history/snapshot.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::AsText;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  if (const auto time = ParseSnapshotTime(text)) {
    // Compares with the input text itself, so the parser may accept only the exact spelling the
    // formatter gives.
    FUZZ_CHECK(FormatSnapshotTime(*time) == text);
  }
  if (const auto block = BlockFromHex(text)) {
    FUZZ_CHECK(BlockFromHex(BlockToHex(*block)) == block);
  }

  const SnapshotRead read = ReadSnapshot(Scratch().Write("input.VXP", data, size));
  FUZZ_CHECK(read.record.has_value() == read.error.empty());
  if (!read.record) {
    return 0;
  }
  const SnapshotRecord& record = *read.record;
  const BlockChanges changes = DescribeChanges(record.block, record.written);
  // Replays the listed byte changes on a copy of the old block. Each must start from the byte that
  // stands there and really alter it; a byte left out of the list shows in the comparison with
  // record.written.
  ParameterBlock applied = record.block;
  for (const ByteChange& change : changes.bytes) {
    FUZZ_CHECK(change.index < kBlockSize && applied[change.index] == change.before);
    FUZZ_CHECK(change.before != change.after);
    applied[change.index] = change.after;
  }
  FUZZ_CHECK(applied == record.written);
  FUZZ_CHECK(ChangeLines(changes).size() == changes.parameters.size() + changes.bytes.size());
  FUZZ_CHECK((ChangeSummary(changes) == "no change") == changes.Empty());

  const std::string folder = Scratch().Path() + "/snapshots";
  const SnapshotWrite written = WriteSnapshot(folder, record);
  FUZZ_CHECK(written.ok());
  // The file name must not lead out of the folder, whatever the record holds.
  FUZZ_CHECK(std::filesystem::path(written.path).parent_path() == folder);
  const SnapshotRead back = ReadSnapshot(written.path);
  FUZZ_CHECK(back.record == record);
  // Cleared for the next input, since the scratch folder itself stays until the run ends.
  std::filesystem::remove_all(folder);
  return 0;
}
