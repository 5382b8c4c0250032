// --dry-run on every writing command: the device and the snapshot folder stay as they were, the
// exit is 0, and the changes listed are the ones the real write then makes.
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_run.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One command line that the test runs with --dry-run added and then as it stands, so args must
// leave that flag out and must change something on the device as SetUp leaves it.
struct DryCase {
  const char* name;
  std::vector<std::string> args;  // FILE and SNAPSHOT stand for the fixture's files
};

// The change listing of a text output: its lines after the first, without the snapshot lines.
std::string ChangeListing(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  std::string listing;
  // The first line goes unread into the listing, so a dry run and a real write may open with
  // different words and still compare equal. Output of one line or none gives an empty listing.
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.starts_with("snapshot ")) {
      listing += line + "\n";
    }
  }
  return listing;
}

// Counts regular files at any depth and leaves directories out. A folder that doesn't exist sets
// ec in the iterator's constructor, so the loop never starts and the result is 0, the same as for
// an empty folder.
std::size_t FilesIn(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    n += it->is_regular_file();
  }
  return n;
}

// Each case starts from a device that one real write has already changed, with that write's
// snapshot at hand for restore. Every run names its own state folder, so the files of one can be
// counted without those of another.
class DryRunTest : public CliTest, public ::testing::WithParamInterface<DryCase> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteText(dir_.File("arm.VXP"),
              "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
              "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
              "LIM_R=5000\r\n");
    // A change whose snapshot holds the block before it: what restore puts back.
    const ProcessRun prep = Run({"set", "--id", "3", "STR1=80", "PUNCH=7"}, "prep");
    ASSERT_EQ(prep.status, 0) << Describe(prep);
    // The snapshot's file name is not known here, so the folder is walked for it. If there were
    // several files the last one visited would be kept; the single set before this is what makes
    // the choice plain.
    for (const auto& e : fs::recursive_directory_iterator(dir_.File("prep"))) {
      if (e.is_regular_file()) {
        snapshot_ = e.path().string();
      }
    }
    ASSERT_FALSE(snapshot_.empty());
  }

  // Runs a command on the device's port with its state under dir_/state. Only an argument that
  // equals FILE or SNAPSHOT as a whole is replaced, and SNAPSHOT needs the path that SetUp found.
  ProcessRun Run(const std::vector<std::string>& command, const std::string& state) {
    std::vector<std::string> args;
    for (const std::string& a : command) {
      args.push_back(a == "FILE" ? dir_.File("arm.VXP") : a == "SNAPSHOT" ? snapshot_ : a);
    }
    return CliOnPort(args, {{"XDG_STATE_HOME", dir_.File(state)}});
  }

  // Adds up block and ID writes over the whole log, the preparing set's included, so a result
  // means something only against an earlier count.
  std::size_t Writes() const {
    std::size_t n = 0;
    for (const FrameLogEntry& e : device_->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      // ClassifyFrame may return no kind; an empty optional equals neither value, so such a frame
      // adds 0.
      n += kind == FrameKind::kBlockWrite || kind == FrameKind::kIdWrite;
    }
    return n;
  }

  std::string snapshot_;
};

TEST_P(DryRunTest, WritesNothingKeepsNoSnapshotAndListsWhatTheWriteThenChanges) {
  std::vector<std::string> dry = GetParam().args;
  dry.push_back("--dry-run");
  // Taken after SetUp, so this is the block with STR1=80 and PUNCH=7 already in it.
  const ParameterBlock block = device_->Block();
  const std::int32_t id = device_->Id();
  const std::size_t writes = Writes();

  const ProcessRun text = Run(dry, "dry");
  ASSERT_EQ(text.status, 0) << Describe(text);
  EXPECT_NE(text.out.find("nothing written"), std::string::npos) << text.out;
  // The lambda puts --json ahead of the command word, giving for example --json offset +3
  // --dry-run.
  const ProcessRun as_json = Run(
      [&] {
        std::vector<std::string> a{"--json"};
        a.insert(a.end(), dry.begin(), dry.end());
        return a;
      }(),
      "dry");
  ASSERT_EQ(as_json.status, 0) << Describe(as_json);
  const json dry_json = json::parse(as_json.out);
  EXPECT_EQ(dry_json["dry_run"], true);
  EXPECT_EQ(dry_json["written"], false);
  EXPECT_FALSE(dry_json.contains("snapshots"));

  EXPECT_EQ(device_->Block(), block);
  EXPECT_EQ(device_->Id(), id);
  EXPECT_EQ(Writes(), writes);
  // Both dry runs used this folder, so one count covers the text and the JSON form. The preparing
  // snapshot lies under prep and can't disturb it.
  EXPECT_EQ(FilesIn(dir_.File("dry")), 0u);

  // The real write: the same listing, and now a change on the device.
  const ProcessRun real = Run(GetParam().args, "real");
  ASSERT_EQ(real.status, 0) << Describe(real);
  // Either difference will do, because the cases include both block changes and an ID change.
  EXPECT_TRUE(device_->Block() != block || device_->Id() != id);
  const std::string listing = ChangeListing(text.out);
  EXPECT_EQ(listing, ChangeListing(real.out)) << text.out << "\n---\n" << real.out;
  // Two listings that both said "no change" would pass the comparison above, so that text is ruled
  // out separately.
  EXPECT_EQ(listing.find("no change"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Cli, DryRunTest,
                         ::testing::Values(DryCase{"Program", {"program", "FILE"}},
                                           DryCase{"Set",
                                                   {"set", "--id", "3", "STR1=60", "REVERSE=1"}},
                                           DryCase{"OffsetStep", {"offset", "+3"}},
                                           DryCase{"OffsetValue", {"offset", "--id", "3", "150"}},
                                           DryCase{"Restore", {"restore", "SNAPSHOT"}},
                                           DryCase{"IdSet", {"id", "--set", "9"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a write lists when it changes nothing.
TEST_F(CliTest, AWriteThatChangesNothingSaysSo) {
  // Read from the device rather than written as a number, so the offset asked for is the one it
  // already holds.
  const std::int32_t offset = BlockOffset(device_->Block());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"offset", "--id", "3", std::to_string(offset)},
        std::vector<std::string>{"id", "--set", "3"}}) {
    const ProcessRun r = CliOnPort(args, {{"XDG_STATE_HOME", dir_.File("state")}});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ChangeListing(r.out), "  no change\n") << r.out;
  }
}

}  // namespace
}  // namespace tunedeck
