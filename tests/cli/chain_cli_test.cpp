// tunedeck-cli's whole-robot commands against a chain of virtual servos.
#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/control.h"

namespace tunedeck {
namespace {

// Runs the command-line program against a simulated bus that starts with servos 1, 4 and 9, then
// judges it from both ends: its exit status and printed text or JSON, and what the simulated
// servos hold and logged afterwards. Tests change servos directly through device_, which leaves no
// snapshot, and send commands through Run, so a snapshot in the folder comes from a command. The
// log keeps growing until ClearLog, so tests that check WrittenIds clear it just before the
// command in question. The device is built anew in SetUp and stopped in TearDown, so no test sees
// another's servos or files.
class ChainCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    device_ = std::make_unique<VirtualDevice>(options);
    port_ = device_->Start();
  }
  void TearDown() override { device_->Stop(); }

  // The answer wait is generous: a loaded machine must not hide a servo. Snapshots go to a
  // folder of the test's own.
  ProcessRun Run(std::vector<std::string> args) {
    // With the port in front, args[2] is the first word the test passed, so the list must not be
    // empty. {"scan", "--json"} becomes --port P scan --timeout 20 --json. A test that puts --json
    // first, as in {"--json", "diff", file}, has "--json" at args[2], so a scan or backup written
    // that way would miss the longer wait.
    args.insert(args.begin(), {"--port", port_});
    if (args[2] == "scan" || args[2] == "backup") {
      args.insert(args.begin() + 3, {"--timeout", "20"});
    }
    return Cli(args, "", {{"XDG_STATE_HOME", dir_.File("state")}});
  }
  std::string SnapshotFolder() const { return dir_.File("state") + "/tunedeck/snapshots/"; }
  // Each servo's block, in chain order.
  std::vector<ParameterBlock> Blocks() const {
    std::vector<ParameterBlock> blocks;
    for (const ServoState& s : device_->Servos()) {
      blocks.push_back(s.block);
    }
    return blocks;
  }
  // IDs the log shows block or ID writes to.
  std::vector<std::int32_t> WrittenIds() const {
    // One entry per write frame, in the order sent, so comparing with {4} proves both that no
    // other servo was written and that servo 4 was written just once. Frames that ClassifyFrame
    // cannot name compare unequal to both kinds and are passed over.
    std::vector<std::int32_t> ids;
    for (const FrameLogEntry& e : device_->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      if (kind == FrameKind::kBlockWrite || kind == FrameKind::kIdWrite) {
        // The first byte carries the ID along with other bits, so it has to be masked before it
        // can be compared with an ID.
        ids.push_back(e.bytes[0] & kIdMask);
      }
    }
    return ids;
  }

  std::unique_ptr<VirtualDevice> device_;
  std::string port_;
  TempDir dir_;
};

TEST_F(ChainCliTest, ScanListsExactlyTheServosAttached) {
  // Sets readings that can be recognised in the row scan prints for servo 9.
  device_->SetLiveOf(9, 12, 34);
  const ProcessRun text = Run({"scan"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  EXPECT_NE(text.out.find(" 9       12     34\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3 servos on " + port_ + " (IDs 0-31 asked"), std::string::npos)
      << text.out;

  // The bus now holds 1, 4, 9 and 17. The range 0-8,17 leaves out 9, so the JSON must list 1, 4
  // and 17: a servo that is attached but not asked for stays out.
  RunControlCommand(*device_, "attach 17");
  const ProcessRun json = Run({"scan", "--json", "--ids", "0-8,17", "--blocks"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  std::vector<std::int32_t> ids;
  for (const auto& s : j["servos"]) {
    ids.push_back(s["id"]);
    EXPECT_EQ(s["block"], BlockToHex(VirtualDevice::DefaultBlock()));
    EXPECT_EQ(s["offset"], 170);
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 4, 17}));
  EXPECT_TRUE(j["shared"].empty());
}

TEST_F(ChainCliTest, ScanFlagsASharedIdAndSaysHowToSeparate) {
  // Four devices now sit on three IDs: 1, 4, 4 and 9. The shared ID is reported on its own and
  // left out of the total, which is why the text below says 2 servos, for 1 and 9.
  ASSERT_EQ(RunControlCommand(*device_, "attach 4"), "ok");
  const ProcessRun r = Run({"scan"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.out.find("two devices may share ID 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("disconnect every servo but one of ID 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 servos on"), std::string::npos) << r.out;
}

TEST_F(ChainCliTest, AnEmptyBusExitsOneWithTheDoctorsChecks) {
  // Given no ID, detach takes all servos off the bus.
  ASSERT_EQ(RunControlCommand(*device_, "detach"), "ok");
  const ProcessRun r = Run({"scan"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  // The failure goes to stderr alone, so a script that reads stdout gets nothing it could take for
  // a servo list.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("no servo answered on " + port_ + " (IDs 0-31)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tunedeck-cli doctor"), std::string::npos) << r.err;
}

TEST_F(ChainCliTest, ScanRefusesABadRange) {
  // Among these, 32 is one past the highest ID, 31, and 4-1 runs backwards.
  for (const char* range : {"32", "4-1", "x", ""}) {
    const ProcessRun r = Run({"scan", "--ids", range});
    EXPECT_EQ(r.status, 2) << range << "\n" << Describe(r);
  }
  // An empty log after all the runs shows that a range is refused before a single frame goes out.
  EXPECT_TRUE(device_->Log().empty());
}

// A block with its own parameters and offset.
ParameterBlock Variant(int n) {
  ParameterBlock b = VirtualDevice::DefaultBlock();
  ParameterValues v = DecodeParameterValues(b);
  v.STR1 = 20 + n;
  v.PUNCH = 1 + n % 10;
  EncodeParameterValues(v, b);
  SetBlockOffset(b, 120 + n);
  // Set directly in the block, next to the values that go through the encoder, so that comparing
  // whole blocks covers this byte too. The mask keeps it within 0 to 15.
  b[50] = static_cast<std::uint8_t>(n & 0x0F);
  return b;
}

TEST_F(ChainCliTest, BackupThenRestoreGivesEveryBlockBackWithOneSnapshotEach) {
  // Here n equals the servo's ID, so a block that ended up on the wrong servo would show. It also
  // gives the offsets expected below: 124 for ID 4 and 129 for ID 9.
  device_->SetBlockOf(1, Variant(1));
  device_->SetBlockOf(4, Variant(4));
  device_->SetBlockOf(9, Variant(9));
  const std::vector<ParameterBlock> kept = Blocks();
  const std::string file = dir_.File("robot.ini");
  const ProcessRun backup = Run({"backup", "-o", file});
  ASSERT_EQ(backup.status, 0) << Describe(backup);
  EXPECT_NE(backup.out.find("BACKUP OK: 3 servos in " + file), std::string::npos) << backup.out;
  // One short line a servo; --verbose shows the whole block.
  EXPECT_TRUE(std::regex_search(
      backup.out, std::regex("^ID 4  OFFSET 124  block [0-9a-f]{8}\n", std::regex::multiline)))
      << backup.out;
  // Three servo lines and the BACKUP OK line make four.
  EXPECT_EQ(std::count(backup.out.begin(), backup.out.end(), '\n'), 4) << backup.out;
  const ProcessRun verbose = Run({"backup", "-o", dir_.File("again.ini"), "--verbose"});
  EXPECT_NE(verbose.out.find("ID 9  OFFSET 129  block " + BlockToHex(Variant(9)) + "\n"),
            std::string::npos)
      << verbose.out;

  // Other parameters and offsets on each.
  device_->SetBlockOf(1, Variant(11));
  device_->SetBlockOf(4, Variant(5));
  device_->SetBlockOf(9, Variant(2));
  const std::vector<ParameterBlock> changed = Blocks();
  // A robot that drifted from its backup answers 1, as diff(1) does, in text and in JSON.
  const ProcessRun diff = Run({"diff", file});
  ASSERT_EQ(diff.status, 1) << Describe(diff);
  // The backup's value stands first and the servo's present one second: Variant(4) gave 24,
  // Variant(5) gives 25.
  EXPECT_NE(diff.out.find("ID 4: differs\n    STR1 24 -> 25"), std::string::npos) << diff.out;
  const ProcessRun diff_json = Run({"--json", "diff", file});
  ASSERT_EQ(diff_json.status, 1) << Describe(diff_json);
  const nlohmann::json drifted = nlohmann::json::parse(diff_json.out);
  EXPECT_EQ(drifted["status"], 1);
  EXPECT_EQ(drifted["same"], false);
  // Drift is a result, not a failure, so the JSON has status 1 but no error object.
  EXPECT_FALSE(drifted.contains("error")) << drifted.dump();

  // A dry run first: nothing written, no snapshot, and the listing the restore then prints.
  const ProcessRun dry = Run({"restore", file, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << Describe(dry);
  EXPECT_EQ(Blocks(), changed);
  // Checked before the real restore, which creates the folder. It also shows that the backups and
  // diffs above left no snapshot.
  EXPECT_FALSE(std::filesystem::exists(SnapshotFolder())) << dry.out;

  const ProcessRun restore = Run({"restore", file});
  ASSERT_EQ(restore.status, 0) << Describe(restore);
  EXPECT_EQ(Blocks(), kept);
  // Reduces an output to the part that a dry run and a real restore must share. It drops the
  // snapshot lines, which only a run that writes can have, and cuts a line where the verdict
  // begins, so "ID 4: RESTORE OK (verified)" and "ID 4: dry run: nothing written" both end as "ID
  // 4: ". The parameter lines stay whole and are compared word for word.
  const auto listing = [](std::string out, const std::string& verdict) {
    std::string kept_lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("snapshot ")) {
        continue;
      }
      if (const std::size_t at = line.find(verdict); at != std::string::npos) {
        line.erase(at);
      }
      kept_lines += line + "\n";
    }
    return kept_lines;
  };
  EXPECT_EQ(listing(dry.out, "dry run: nothing written"),
            listing(restore.out, "RESTORE OK (verified)"))
      << dry.out << "---\n"
      << restore.out;
  // Must stay in chain order, because the same index i picks the servo's entry in changed and
  // kept, which Blocks fills in that order.
  const std::int32_t ids[] = {1, 4, 9};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(restore.out.find("ID " + std::to_string(ids[i]) + ": RESTORE OK (verified)"),
              std::string::npos)
        << restore.out;
    const SnapshotList list = ListSnapshots(SnapshotFolder(), ids[i]);
    ASSERT_EQ(list.snapshots.size(), 1u) << "ID " << ids[i];
    // A snapshot holds both sides of the write: block is what the servo had before the restore,
    // written is what the restore put there.
    EXPECT_EQ(list.snapshots[0].record.block, changed[i]);
    EXPECT_EQ(list.snapshots[0].record.written, kept[i]);
  }
  const ProcessRun same = Run({"--json", "diff", file});
  ASSERT_EQ(same.status, 0) << Describe(same);
  const nlohmann::json report = nlohmann::json::parse(same.out);
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["same"], true);
  for (const auto& s : report["servos"]) {
    EXPECT_TRUE(s["same"]) << s.dump();
  }
}

// Only the servos whose block differs are written; the rest are said to need nothing and keep
// no snapshot.
TEST_F(ChainCliTest, RestoreWritesOnlyTheServosThatDiffer) {
  const std::string file = dir_.File("robot.ini");
  ASSERT_EQ(Run({"backup", "-o", file}).status, 0);
  device_->SetBlockOf(4, Variant(3));
  device_->ClearLog();
  const ProcessRun r = Run({"restore", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  // The block of 4 is the only one changed since the backup, so one write frame, to 4, is all that
  // may appear.
  EXPECT_EQ(WrittenIds(), (std::vector<std::int32_t>{4}));
  // Restore lists the change from the servo's present value to the file's, the reverse of diff's
  // order: 23 comes from Variant(3) on the servo. The text spans three lines, so it also fixes the
  // order of the servos and that nothing is printed between them.
  EXPECT_NE(r.out.find("ID 1: no difference\nID 4: RESTORE OK (verified)\n    STR1 23 -> "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ID 9: no difference\n"), std::string::npos) << r.out;
  // One snapshot over all IDs and one for ID 4 are the same one, so servos 1 and 9 left none.
  EXPECT_EQ(ListSnapshots(SnapshotFolder()).snapshots.size(), 1u);
  EXPECT_EQ(ListSnapshots(SnapshotFolder(), 4).snapshots.size(), 1u);
  EXPECT_EQ(Run({"diff", file}).status, 0);

  // All the same: nothing written at all, exit 0.
  device_->ClearLog();
  const ProcessRun again = Run({"--json", "restore", file});
  ASSERT_EQ(again.status, 0) << Describe(again);
  EXPECT_TRUE(WrittenIds().empty());
  const nlohmann::json j = nlohmann::json::parse(again.out);
  for (const auto& s : j["servos"]) {
    EXPECT_EQ(s["result"], "no difference") << s.dump();
  }
  EXPECT_TRUE(j["restored_all"]);
}

TEST_F(ChainCliTest, RestoreSkipsAServoMissingFromTheBusAndWritesNowhereElse) {
  const std::string file = dir_.File("robot.ini");
  ASSERT_EQ(Run({"backup", "-o", file}).status, 0);
  device_->SetBlockOf(4, Variant(3));
  // The bus now has 1, 4 and 20 while the backup has 1, 4 and 9. That gives one servo to skip, one
  // to restore and one the backup knows nothing of.
  ASSERT_TRUE(device_->DetachId(9));
  device_->AddServo(20, VirtualDevice::DefaultBlock());
  device_->ClearLog();
  const ProcessRun r = Run({"restore", file});
  // Servo 4 is restored all the same; the exit is 1 because the robot as a whole was not.
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.out.find("ID 9: missing from the bus, skipped"), std::string::npos) << r.out;
  // Index 1 is ID 4, second in the chain.
  EXPECT_EQ(device_->Servos()[1].block, VirtualDevice::DefaultBlock());
  EXPECT_EQ(WrittenIds(), (std::vector<std::int32_t>{4}));

  const ProcessRun diff = Run({"diff", file});
  EXPECT_EQ(diff.status, 1) << Describe(diff);
  EXPECT_NE(diff.out.find("ID 9: in the backup, missing from the bus"), std::string::npos);
  EXPECT_NE(diff.out.find("ID 20: on the bus, not in the backup"), std::string::npos);

  // Both 1 and 4 differ from the backup now, and 9 is still missing. With --only 4 neither of the
  // others counts: 1 is not written and the exit is 0.
  device_->SetBlockOf(1, Variant(2));
  device_->SetBlockOf(4, Variant(6));
  device_->ClearLog();
  const ProcessRun only = Run({"restore", file, "--only", "4"});
  EXPECT_EQ(only.status, 0) << Describe(only);
  EXPECT_EQ(WrittenIds(), (std::vector<std::int32_t>{4}));
  // No servo 5 is in the backup, so this is a wrong command line, exit 2, and not a missing servo,
  // exit 1.
  EXPECT_EQ(Run({"restore", file, "--only", "5"}).status, 2);
}

// Every command that needs one servo, run without --id on the chain: the IDs are named, the
// exit is 2, and only the ID read and the scan's stretch reads went out.
TEST_F(ChainCliTest, SingleServoCommandsOnTheChainAskForAnId) {
  const std::string vxp = dir_.File("arm.VXP");
  // Makes a real parameter file for program and diff. It names its servo, so it works on the
  // chain.
  ASSERT_EQ(Run({"read", "--id", "4", "-o", vxp}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"set", "STR1=80"}, {"read"},          {"program", vxp},          {"offset", "+1"},
      {"move", "7000"},   {"stretch", "60"}, {"watch", "--count", "1"}, {"diff", vxp}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // Cleared for each command, since the read above and the commands before it have left their
    // own frames in the log.
    device_->ClearLog();
    const ProcessRun r = Run(command);
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find("3 servos answer (1, 4, 9): give --id N"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    for (const FrameLogEntry& e : device_->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      EXPECT_TRUE(kind == FrameKind::kIdRead || kind == FrameKind::kStretchRead ||
                  kind == FrameKind::kSpeedRead)
          << (kind ? FrameKindName(*kind) : "?");
    }
  }
  const std::vector<ParameterBlock> before = Blocks();
  // With --json the same refusal goes to stdout as an error object, where the text form leaves
  // stdout empty.
  const ProcessRun json = Run({"--json", "set", "STR1=80"});
  EXPECT_EQ(json.status, 2);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["error"]["code"], "several-servos");
  EXPECT_EQ(j["status"], 2);
  EXPECT_EQ(Blocks(), before);
}

// A snapshot records whose block it holds: restore and diff go to that servo without --id.
TEST_F(ChainCliTest, RestoreAndDiffOfASnapshotTakeItsId) {
  const std::vector<ParameterBlock> before = Blocks();
  // The set keeps a snapshot of servo 4 as it was before STR1 became 80. The diff therefore finds
  // STR1 changed and exits 1, and restoring the snapshot brings back the blocks in before.
  ASSERT_EQ(Run({"set", "--id", "4", "STR1=80"}).status, 0);
  const SnapshotList list = ListSnapshots(SnapshotFolder(), 4);
  ASSERT_EQ(list.snapshots.size(), 1u);
  const std::string snapshot = list.snapshots[0].path;

  const ProcessRun diff = Run({"--json", "diff", snapshot});
  EXPECT_EQ(diff.status, 1) << Describe(diff);
  const nlohmann::json j = nlohmann::json::parse(diff.out);
  EXPECT_EQ(j["id"], 4);
  EXPECT_EQ(j["changes"]["parameters"][0]["name"], "STR1");

  device_->ClearLog();
  const ProcessRun restore = Run({"restore", snapshot});
  ASSERT_EQ(restore.status, 0) << Describe(restore);
  EXPECT_NE(restore.out.find("RESTORE OK (ID 4, verified)"), std::string::npos) << restore.out;
  EXPECT_EQ(WrittenIds(), (std::vector<std::int32_t>{4}));
  EXPECT_EQ(Blocks(), before);
}

// watch --ids: one line a round, each ID's position, after the joints were said to go limp.
TEST_F(ChainCliTest, WatchTakesSeveralIdsAndSaysTheyGoLimp) {
  // Puts joint 4 away from the 7500 where the others rest, so a position printed under the wrong
  // ID would show.
  ASSERT_TRUE(device_->MoveByHand(4, 9000, 9000, std::chrono::milliseconds(0)));
  const ProcessRun r = Run({"watch", "--ids", "1,4", "--count", "3", "--interval", "20"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "tunedeck-cli: joints 1, 4 go limp: support the robot\n");
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(line.ends_with("  1:7500  4:9000")) << line;
  }
  EXPECT_EQ(count, 3) << r.out;
  for (const ServoState& s : device_->Servos()) {
    // Watching frees just the joints it was asked for: 1 and 4 are limp, 9 is not. This has to be
    // checked before the next run, which watches 9.
    EXPECT_EQ(s.motion.free, s.id != 9) << "ID " << s.id;
  }

  const ProcessRun json = Run({"--json", "watch", "--ids", "9", "--count", "1"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["positions"][0]["id"], 9);
  EXPECT_EQ(j["positions"][0]["position"], 7500);
  // --ids and --id both choose servos, so giving the two together is refused.
  EXPECT_EQ(Run({"watch", "--ids", "1,4", "--id", "1"}).status, 2);
}

TEST_F(ChainCliTest, ReplaceGivesAFreshServoTheIdAndBlockAndIsRefusedWithTwo) {
  device_->SetBlockOf(9, Variant(7));
  const std::string file = dir_.File("robot.ini");
  ASSERT_EQ(Run({"backup", "-o", file}).status, 0);

  // Joint 9 broke; its replacement comes with the factory ID, which joint 1 also has. With the
  // others still on the line, two answer: nothing is written.
  ASSERT_TRUE(device_->DetachId(9));
  // The bus holds 1, 1 and 4: three devices, but only two IDs to be told apart. That is why the
  // message counts 2 servos and adds that some share an ID.
  device_->AddServo(1, VirtualDevice::DefaultBlock());
  device_->ClearLog();
  const ProcessRun two = Run({"replace", "--id", "9", "--from", file});
  EXPECT_EQ(two.status, 1) << Describe(two);
  EXPECT_NE(two.err.find("2 servos answer (1, 4), some of them two on one ID: connect the servo "
                         "to renumber alone"),
            std::string::npos)
      << two.err;
  EXPECT_TRUE(WrittenIds().empty());

  // Alone on the line. A dry run writes neither the ID nor the block, keeps no snapshot, and
  // lists what the replace then changes.
  RunControlCommand(*device_, "detach");
  RunControlCommand(*device_, "attach 1");
  device_->ClearLog();
  const ProcessRun dry = Run({"replace", "--id", "9", "--from", file, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << Describe(dry);
  EXPECT_TRUE(WrittenIds().empty());
  ASSERT_EQ(device_->Servos().size(), 1u);
  EXPECT_EQ(device_->Servos()[0].id, 1);
  EXPECT_EQ(device_->Servos()[0].block, VirtualDevice::DefaultBlock());
  EXPECT_FALSE(std::filesystem::exists(SnapshotFolder())) << dry.out;
  // Drops the dry run's first line; what is left starts with the ID change and goes on with the
  // parameter changes.
  const std::string listing = dry.out.substr(dry.out.find('\n') + 1);
  EXPECT_TRUE(listing.starts_with("  ID 1 -> 9\n")) << dry.out;

  const ProcessRun r = Run({"replace", "--id", "9", "--from", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find("REPLACE OK (ID 1 -> 9, verified)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("writing ID 9 to the servo that holds 1\n"), std::string::npos) << r.err;
  EXPECT_EQ(dry.err.find("writing ID"), std::string::npos) << dry.err;
  // Drops the ID line as well, leaving the parameter changes that the real run must repeat.
  const std::string changes = listing.substr(listing.find('\n') + 1);
  EXPECT_NE(changes.find("STR1"), std::string::npos) << dry.out;
  // The real output is compared after its first line and only over the length of changes, so lines
  // that follow the listing do not matter.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, changes.size()), changes) << dry.out << r.out;
  const std::vector<ServoState> servos = device_->Servos();
  ASSERT_EQ(servos.size(), 1u);
  EXPECT_EQ(servos[0].id, 9);
  EXPECT_EQ(servos[0].block, Variant(7));
  // The snapshot is filed under the new ID, 9, though the block in it is the one the servo had
  // when it still held ID 1.
  const SnapshotList list = ListSnapshots(SnapshotFolder(), 9);
  ASSERT_EQ(list.snapshots.size(), 1u);
  EXPECT_EQ(list.snapshots[0].record.block, VirtualDevice::DefaultBlock());
}

TEST_F(ChainCliTest, ReplaceFromAParameterFileKeepsTheNewServosOffset) {
  RunControlCommand(*device_, "detach");
  RunControlCommand(*device_, "attach 0");
  const std::string vxp = dir_.File("knee.VXP");
  // Only two values and no offset, unlike a robot backup, whose whole block would replace the
  // offset too.
  WriteText(vxp, "[Corvane]\r\nSTR1=90\r\nDBAND=4\r\n");
  const ProcessRun r = Run({"replace", "--id", "6", "--from", vxp});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const ServoState s = device_->Servos().at(0);
  EXPECT_EQ(s.id, 6);
  EXPECT_EQ(DecodeParameterValues(s.block).STR1, 90);
  // 170 is the default block's offset, so the new servo kept its own.
  EXPECT_EQ(BlockOffset(s.block), 170);

  // Nothing was written under this name in the test's folder, so the file cannot be read and the
  // exit is 2.
  const ProcessRun bad = Run({"replace", "--id", "6", "--from", dir_.File("none.ini")});
  EXPECT_EQ(bad.status, 2) << Describe(bad);
}

}  // namespace
}  // namespace tunedeck
