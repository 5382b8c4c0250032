// tunedeck-cli keeps the block each write replaces, lists, compares and puts it back: end to end
// against the virtual device.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Bytes no parameter covers, and the stored offset, set apart from the device's defaults.
constexpr const char* kOtherKeys =
    "STR2=100\r\nSPD2=100\r\nSTR3=100\r\nSPD3=100\r\nPUNCH=5\r\nDBAND=3\r\nDUMP=1\r\n"
    "SAF=100\r\nREVERSE=0\r\nPWM=0\r\nLIM_L=11500\r\nLIM_R=3500\r\n";

// Starts from the default block and changes it, so a restore that put default bytes back instead
// of the kept ones would show. Each byte set here fits in one hex digit, because restore refuses a
// snapshot whose block has a byte above 0F.
ParameterBlock DistinctiveBlock() {
  ParameterBlock block = VirtualDevice::DefaultBlock();
  // 15 - b cannot equal b for a whole number, so these four bytes are sure to differ from the
  // defaults: 07 becomes 08, 00 becomes 0F.
  for (std::size_t i : {0u, 1u, 24u, 25u}) {
    block[i] = static_cast<std::uint8_t>(0x0F - block[i]);
  }
  // The mask keeps the low hex digit: i = 34 gives 240, so 00, and i = 35 gives 247, so 07.
  // Neighbouring bytes differ, so a tail put back one place off would fail the comparison.
  for (std::size_t i = 34; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>((i * 7 + 2) & 0x0F);
  }
  return block;
}

// Adds to CliTest the default snapshot folder, emptied before each test, so a test can count the
// snapshots its own commands left.
class SnapshotCliTest : public CliTest {
 protected:
  std::string Folder() const { return DefaultSnapshotFolder(); }

  // A missing folder gives an empty list, since the error code keeps the iterator from throwing.
  // Directory order is unspecified, so comparing the whole list is sound for a single file but not
  // for several.
  std::vector<std::string> SnapshotFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(), ec)) {
      files.push_back(e.path().string());
    }
    return files;
  }

  // A whole parameter file: `body` first, then the other keys.
  std::string ProgramFile(const std::string& body) {
    // The name is fixed, so a second call in one test overwrites the first file. The body has to
    // give STR1 and SPD1 and nothing else: kOtherKeys holds the other twelve keys, and program
    // refuses a file with a key missing or given twice.
    const std::string file = dir_.File("arm.VXP");
    WriteText(file, "[Corvane]\r\n" + body + kOtherKeys);
    return file;
  }

  void SetUp() override {
    CliTest::SetUp();
    std::error_code ec;
    // Goes through the error code because the folder may not exist yet. Snapshots left from an
    // earlier test would upset the counts and the history order.
    fs::remove_all(Folder(), ec);
  }
};

// The path a command's "snapshot PATH" line names.
std::string SnapshotLine(const std::string& out) {
  // The slash in the search text makes this match an absolute path only, not the word snapshot in
  // some other message. With no such line the result is empty, which callers can check for.
  const std::size_t at = out.find("snapshot /");
  if (at == std::string::npos) {
    return "";
  }
  // Nine is the length of "snapshot " with its space, so the path keeps its leading slash. If no
  // newline follows, the count becomes huge and substr stops at the end of the text.
  const std::size_t start = at + 9;
  return out.substr(start, out.find('\n', start) - start);
}

// Program, then offset, then restore: the snapshot of the first write has to undo both later
// states of the device, bytes without a parameter included.
TEST_F(SnapshotCliTest, ProgramKeepsThePriorBlockAndRestorePutsItBackByteForByte) {
  const ParameterBlock prior = DistinctiveBlock();
  device_->SetBlock(prior);
  const ProcessRun program = CliOnPort({"program", ProgramFile("STR1=90\r\nSPD1=40\r\n")});
  ASSERT_EQ(program.status, 0) << Describe(program);
  const std::string path = SnapshotLine(program.out);
  // One write leaves one file, and it is the very path the command printed.
  EXPECT_EQ(SnapshotFiles(), std::vector<std::string>{path});
  const SnapshotRead kept = ReadSnapshot(path);
  ASSERT_TRUE(kept.record) << kept.error;
  EXPECT_EQ(kept.record->block, prior);
  // The record holds both sides of the write: block is what was replaced, written is what went in
  // its place, here compared with what the device holds now.
  EXPECT_EQ(kept.record->written, device_->Block());
  EXPECT_EQ(kept.record->operation, "program");
  EXPECT_EQ(kept.record->id, kId);
  EXPECT_EQ(kept.record->port, port_);

  // The offset moves too, so the restore has to put the offset bytes back as well.
  ASSERT_EQ(CliOnPort({"offset", "150"}).status, 0);
  const ParameterBlock replaced = device_->Block();
  // Without a moved offset the restore below would prove nothing about the offset bytes.
  ASSERT_NE(BlockOffset(replaced), BlockOffset(prior));

  const ProcessRun restore = CliOnPort({"--json", "restore", path});
  ASSERT_EQ(restore.status, 0) << Describe(restore);
  EXPECT_EQ(device_->Block(), prior);
  const json j = json::parse(restore.out);
  EXPECT_EQ(j["verified"], true);
  EXPECT_EQ(j["block"], BlockToHex(prior));
  // The restore keeps what it replaced, in turn.
  ASSERT_EQ(j["snapshots"].size(), 1u) << j;
  const SnapshotRead undo = ReadSnapshot(j["snapshots"][0].get<std::string>());
  ASSERT_TRUE(undo.record) << undo.error;
  EXPECT_EQ(undo.record->block, replaced);
  EXPECT_EQ(undo.record->written, prior);
  EXPECT_EQ(undo.record->operation, "restore");
}

// Two writes give two snapshots, which are then read back in three ways: listed by history,
// compared with the device, and compared with each other.
TEST_F(SnapshotCliTest, HistoryListsNewestFirstAndDiffShowsWhatChanged) {
  const ProcessRun earlier = CliOnPort({"set", "STR1=90"});
  ASSERT_EQ(earlier.status, 0) << Describe(earlier);
  const ProcessRun set = CliOnPort({"set", "SPD1=50"});
  ASSERT_EQ(set.status, 0) << Describe(set);
  const std::string first = SnapshotLine(earlier.out);
  const std::string second = SnapshotLine(set.out);

  // Runs without a port: the list comes from the snapshot folder alone.
  const ProcessRun history = Cli({"--json", "history"});
  ASSERT_EQ(history.status, 0) << Describe(history);
  const json list = json::parse(history.out)["snapshots"];
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["snapshot"], second);
  EXPECT_EQ(list[0]["operation"], "set");
  EXPECT_EQ(list[0]["summary"], "SPD1 127 -> 50");
  EXPECT_EQ(list[1]["snapshot"], first);
  EXPECT_EQ(list[1]["summary"], "STR1 60 -> 90");
  EXPECT_EQ(list[1]["id"], kId);

  // The limit of 1 keeps the newest entry, so the path of the first snapshot must be absent from
  // the text.
  const ProcessRun text = Cli({"history", "--id", "3", "--limit", "1"});
  EXPECT_NE(text.out.find("  ID 3  set  SPD1 127 -> 50\n    " + second), std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find(first), std::string::npos) << text.out;
  EXPECT_NE(Cli({"history", "--id", "4"}).out.find("no snapshots in"), std::string::npos);

  // Against the device: both writes since the first snapshot show, by name and by byte.
  const ProcessRun device = CliOnPort({"diff", first});
  // Status 1 means that differences were found, not that the command failed. STR1 is stored
  // doubled over two hex digits: 60 is 120, hex 78, so bytes 07 08, and 90 is 180, hex B4, so
  // bytes 0B 04.
  ASSERT_EQ(device.status, 1) << Describe(device);
  for (const char* line :
       {"STR1 60 -> 90\n", "SPD1 127 -> 50\n", "byte 2: 07 -> 0B\n", "byte 3: 08 -> 04\n"}) {
    EXPECT_NE(device.out.find(line), std::string::npos) << line << "\n" << device.out;
  }
  // Two snapshots, without the device.
  const ProcessRun files = Cli({"--json", "diff", first, second});
  ASSERT_EQ(files.status, 1) << Describe(files);
  const json j = json::parse(files.out);
  EXPECT_EQ(j["same"], false);
  // A snapshot holds the block before its write. The first has STR1 60 and the second STR1 90,
  // both with SPD1 127, so the later change to SPD1 does not show here.
  EXPECT_EQ(j["changes"]["parameters"], json::parse(R"([{"name":"STR1","before":60,"after":90}])"));
  const ProcessRun same = Cli({"--json", "diff", first, first});
  EXPECT_EQ(same.status, 0) << Describe(same);
  EXPECT_EQ(json::parse(same.out)["same"], true) << Describe(same);
}

// diff exits as diff(1) does: 0 the same, 1 different; a plain .VXP compares by its fourteen
// parameters, and a snapshot may be named by its bare file name.
TEST_F(SnapshotCliTest, DiffExitCodesPlainVxpAndBareSnapshotName) {
  const ProcessRun set = CliOnPort({"set", "STR1=90"});
  ASSERT_EQ(set.status, 0) << Describe(set);
  const std::string snapshot = SnapshotLine(set.out);
  ASSERT_FALSE(snapshot.empty()) << set.out;
  // The folder is dropped from the name, so diff has to look it up in the snapshot folder. The
  // full path comes back in the from field below.
  const std::string bare = fs::path(snapshot).filename().string();

  // The device's values as a plain file: the same as the device (bytes not compared), and one
  // parameter off from the snapshot, which still holds STR1 60.
  const ProcessRun read = CliOnPort({"read", "-o", dir_.File("now.VXP")});
  ASSERT_EQ(read.status, 0) << Describe(read);
  const ProcessRun same = CliOnPort({"--json", "diff", dir_.File("now.VXP")});
  EXPECT_EQ(same.status, 0) << Describe(same);
  EXPECT_EQ(json::parse(same.out)["same"], true) << same.out;

  const ProcessRun bare_vs_file = Cli({"--json", "diff", bare, dir_.File("now.VXP")});
  ASSERT_EQ(bare_vs_file.status, 1) << Describe(bare_vs_file);
  const json j = json::parse(bare_vs_file.out);
  EXPECT_EQ(j["status"], 1);
  EXPECT_EQ(j["from"], snapshot);
  EXPECT_EQ(j["changes"]["parameters"], json::parse(R"([{"name":"STR1","before":60,"after":90}])"));
  // A plain parameter file holds no raw block, so there are no bytes to list even though one side
  // is a snapshot.
  EXPECT_EQ(j["changes"]["bytes"], json::array());

  const ProcessRun text = Cli({"diff", bare, dir_.File("now.VXP")});
  // The whole output is compared, so an extra line would fail as well. The order of the arguments
  // sets the direction: the snapshot's 60 comes first.
  EXPECT_EQ(text.out, snapshot + " -> " + dir_.File("now.VXP") + "\n  STR1 60 -> 90\n");

  // Neither a snapshot nor a parameter file, and a name found nowhere: usage errors.
  WriteText(dir_.File("notes.VXP"), "[Other]\nA=1\n");
  EXPECT_EQ(Cli({"diff", dir_.File("notes.VXP"), bare}).status, 2);
  EXPECT_EQ(Cli({"diff", "no-such-snapshot.VXP", bare}).status, 2);
}

TEST_F(SnapshotCliTest, RestoreThatDoesNotStickNamesTheBytesAndBadSnapshotsAreUsageErrors) {
  ParameterBlock other = device_->Block();
  // Byte 2 is the high digit of STR1. With byte 3 still 08 the pair reads hex A8, which is 168,
  // and half of that is the 84 in the message below.
  other[2] = 0x0A;
  other[57] = 0x01;
  SnapshotRecord record;
  record.time = SnapshotClock::now();
  record.id = kId;
  record.operation = "program";
  record.block = other;
  record.written = device_->Block();
  // Saved outside the default folder, so when the error names Folder() it can only mean the
  // snapshot the restore itself took.
  const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
  ASSERT_TRUE(saved.ok()) << saved.error;

  // The device keeps its old block, so the read-back after the write differs from what was sent
  // and the restore has to fail.
  device_->InjectFault(*ParseFault("nostore"));
  const ProcessRun r = CliOnPort({"restore", saved.path});
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Byte 2 is STR1's, named as the parameter; byte 57 no parameter shows, named as a byte.
  EXPECT_NE(r.err.find("STR1 wrote 84 read 60, byte 57 wrote 01 read 07"), std::string::npos)
      << r.err;
  // The trailing space keeps this from matching byte 20 and the like. A byte already told as a
  // parameter must not be listed a second time.
  EXPECT_EQ(r.err.find("byte 2 "), std::string::npos) << r.err;
  // The block the failed restore replaced is kept, and the message says where.
  EXPECT_NE(r.err.find("the block replaced is kept in " + Folder()), std::string::npos) << r.err;

  const std::string plain = dir_.File("plain.VXP");
  WriteText(plain, "[Corvane]\r\nSTR1=90\r\n");
  for (const std::string& bad : {plain, dir_.File("none.VXP")}) {
    // Drops the frames of the commands before, so the empty log below speaks for this command
    // alone.
    device_->ClearLog();
    const ProcessRun b = CliOnPort({"restore", bad});
    EXPECT_EQ(b.status, 2) << bad << "\n" << Describe(b);
    EXPECT_NE(b.err.find("cannot use the snapshot"), std::string::npos) << b.err;
    EXPECT_TRUE(device_->Log().empty());
  }
}

// Every block-writing command, with a snapshot folder that cannot be made.
struct RefusalCase {
  const char* name;
  // A function rather than a ready list: the cases are built before a fixture and its temporary
  // folder exist, and some of them must first write a file there.
  std::function<std::vector<std::string>(const TempDir&)> args;
};

class SnapshotRefusalTest : public SnapshotCliTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SnapshotRefusalTest, UnwritableFolderRefusesTheWriteUnlessNoSnapshotIsGiven) {
  // A plain file stands where the state folder should be, so making a folder beneath it fails with
  // the system's "Not a directory".
  const std::string not_a_folder = dir_.File("state-file");
  WriteText(not_a_folder, "x");
  const EnvList env{{"XDG_STATE_HOME", not_a_folder}};
  const ParameterBlock before = device_->Block();
  // Called once and used for both runs, so the same command is first refused and then let through
  // by the added option.
  const std::vector<std::string> args = GetParam().args(dir_);

  const ProcessRun refused = CliOnPort(args, env);
  EXPECT_EQ(refused.status, 1) << Describe(refused);
  EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Not a directory"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--no-snapshot"), std::string::npos) << refused.err;
  EXPECT_EQ(device_->Block(), before);

  std::vector<std::string> anyway = args;
  anyway.push_back("--no-snapshot");
  const ProcessRun written = CliOnPort(anyway, env);
  EXPECT_EQ(written.status, 0) << Describe(written);
  // Needs a command that changes the block the fixture starts with. A new case that asks for the
  // values already there would fail here.
  EXPECT_NE(device_->Block(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SnapshotRefusalTest,
    ::testing::Values(RefusalCase{"Program",
                                  [](const TempDir& dir) {
                                    WriteText(dir.File("p.VXP"),
                                              std::string("[Corvane]\r\n"
                                                          "STR1=90\r\nSPD1=1\r\n") +
                                                  kOtherKeys);
                                    return std::vector<std::string>{"program", dir.File("p.VXP")};
                                  }},
                      RefusalCase{"Set",
                                  [](const TempDir&) {
                                    return std::vector<std::string>{"set", "DUMP=1"};
                                  }},
                      RefusalCase{"Offset",
                                  [](const TempDir&) {
                                    // The sign makes this one step down from the stored offset,
                                    // where a bare number such as 150 sets the value.
                                    return std::vector<std::string>{"offset", "-1"};
                                  }},
                      RefusalCase{"Restore",
                                  [](const TempDir& dir) {
                                    SnapshotRecord record;
                                    record.time = SnapshotClock::now();
                                    record.id = 3;  // the fixture device's ID
                                    record.operation = "set";
                                    // Differs from the device's block, so the restore has
                                    // something to write. The test itself saves the file, out of
                                    // reach of the command's XDG_STATE_HOME.
                                    record.block = DistinctiveBlock();
                                    record.written = record.block;
                                    return std::vector<std::string>{
                                        "restore", WriteSnapshot(dir.File("kept"), record).path};
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
