// Writing commands against a faulty line: the device ends unchanged or exactly as asked, exit 0
// only when it is as asked, and every replaced block has a snapshot that holds it. Input the
// device cannot take exactly is refused before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/device/scan.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture's robot.ini and the --id 3 arguments repeat this number as text, so they have to
// change along with it. IdSet needs a different one, here 9, to count as a change.
constexpr std::int32_t kId = 3;

// What the command asks for, then what the fault leaves.
enum class Expect : std::uint8_t {
  kUnchanged,  // exit 1, device as before
  kAsked,      // exit 0, device as asked
  kEither,     // one of the two, exit 0 only when as asked
};

// One command under test, with the frames on which a fault can hit it. A fault case picks read or
// write, so the same case works for block commands and for the ID command.
struct Command {
  const char* name;
  // Run swaps these words only where they make up a whole argument.
  std::vector<std::string> args;  // FILE, SNAPSHOT and PROFILE stand for the fixture's files
  FrameKind read;                 // the read a garbled answer spoils
  FrameKind write;                // the write whose answer the fault spoils
};

struct FaultCase {
  const char* name;
  // Called on the fresh device just before the command starts.
  std::function<void(VirtualDevice&, const Command&)> inject;
  // By command name; commands not listed expect kUnchanged.
  std::vector<std::pair<const char*, Expect>> expect;
};

// A command added here must succeed on a clean line and change the device, or the test stops
// before it tries the fault. It also needs a row in the fault cases where it should end as asked.
const Command kWriters[] = {
    {"Program", {"program", "FILE"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"Set", {"set", "--id", "3", "STR1=80"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"OffsetStep", {"offset", "+1"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"OffsetValue", {"offset", "--id", "3", "150"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"Restore", {"restore", "SNAPSHOT"}, FrameKind::kBlockRead, FrameKind::kBlockWrite},
    {"IdSet", {"id", "--set", "9"}, FrameKind::kIdRead, FrameKind::kIdWrite},
    {"Line",
     {"line", "PROFILE", "--yes", "--wait", "1"},
     FrameKind::kBlockRead,
     FrameKind::kBlockWrite},
};

// A block read spoilt once is read again: two reads in a row that agree are written over. An ID
// read with bytes trailing (or a byte that names no servo alone) stops the ID write.
const std::vector<std::pair<const char*, Expect>> kReadAgain = {
    {"Program", Expect::kAsked},     {"Set", Expect::kAsked},     {"OffsetStep", Expect::kAsked},
    {"OffsetValue", Expect::kAsked}, {"Restore", Expect::kAsked}, {"Line", Expect::kAsked}};

// Takes the rows by value, so kReadAgain stays as it is for the cases that use it without an extra
// row.
std::vector<std::pair<const char*, Expect>> With(std::vector<std::pair<const char*, Expect>> rows,
                                                 const char* name, Expect e) {
  rows.emplace_back(name, e);
  return rows;
}

// Uses kReadAgain while it is being built, so it has to stay below it in the file: objects in one
// file are initialised in the order they are defined.
const FaultCase kFaults[] = {
    {"GarbageOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kGarbage).OnlyFor(c.read));
     },
     // An ID read's random byte may name the device.
     With(kReadAgain, "IdSet", Expect::kEither)},
    {"DigitsOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kDigits).OnlyFor(c.read));
     },
     // The ID read's one answer byte is no block: digits leave it alone.
     With(kReadAgain, "IdSet", Expect::kAsked)},
    {"CollideOnRead",
     [](VirtualDevice& d, const Command& c) {
       // kReadAgain has no row for IdSet, so here the ID write is expected to stop with exit 1 and
       // the ID unchanged.
       d.InjectFault(Fault(FaultKind::kCollide).OnlyFor(c.read));
     },
     kReadAgain},
    {"LongOnRead",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLong).OnlyFor(c.read));
     },
     kReadAgain},
    {"Two", [](VirtualDevice& d, const Command&) { d.SetSecondDevice(true); }, {}},
    {"NoStore",
     [](VirtualDevice& d, const Command&) { d.InjectFault(*ParseFault("nostore")); },
     {{"IdSet", Expect::kAsked}}},
    {"LongOnWrite",
     [](VirtualDevice& d, const Command& c) {
       // The write itself reached the device and only its answer is spoilt, so each command is
       // expected to find that out and exit 0.
       d.InjectFault(Fault(FaultKind::kLong).OnlyFor(c.write));
     },
     {{"Program", Expect::kAsked},
      {"Set", Expect::kAsked},
      {"OffsetStep", Expect::kAsked},
      {"OffsetValue", Expect::kAsked},
      {"Restore", Expect::kAsked},
      {"IdSet", Expect::kAsked},
      {"Line", Expect::kAsked}}},
    {"LateOnWrite",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLate).OnlyFor(c.write));
     },
     // The device stored it: the read-back says so, and for the ID write the bus asked again.
     {{"Program", Expect::kAsked},
      {"Set", Expect::kAsked},
      {"OffsetStep", Expect::kAsked},
      {"OffsetValue", Expect::kAsked},
      {"Restore", Expect::kAsked},
      {"IdSet", Expect::kAsked},
      {"Line", Expect::kAsked}}},
    {"LostOnWrite",
     [](VirtualDevice& d, const Command& c) {
       d.InjectFault(Fault(FaultKind::kLost).OnlyFor(c.write));
     },
     {{"Program", Expect::kAsked},
      {"Set", Expect::kAsked},
      {"OffsetStep", Expect::kAsked},
      {"OffsetValue", Expect::kAsked},
      {"Restore", Expect::kAsked},
      {"IdSet", Expect::kAsked},
      {"Line", Expect::kAsked}}},
    {"SilentOnWrite",
     [](VirtualDevice& d, const Command& c) {
       // The device neither answers nor stores the write. A single command reports that and exits
       // 1, while line still ends as asked, which takes another write.
       d.InjectFault(Fault(FaultKind::kSilent).OnlyFor(c.write));
     },
     {{"Line", Expect::kAsked}}},
};

// What a command may change: the ID and the whole block. The defaulted comparison covers both, so
// one changed byte makes two states differ.
struct DeviceState {
  std::int32_t id;
  ParameterBlock block;
  bool operator==(const DeviceState&) const = default;
};

DeviceState StateOf(const VirtualDevice& d) {
  return {d.Id(), d.Block()};
}

// Seven commands times ten faults make seventy tests, each with its own temporary folder and two
// fresh devices.
class FaultTableTest : public ::testing::TestWithParam<std::tuple<Command, FaultCase>> {
 protected:
  void SetUp() override {
    WriteText(dir_.File("arm.VXP"),
              "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
              "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
              "LIM_R=5000\r\n");
    // Names arm.VXP without a folder, so it has to be found beside the profile. The joint has the
    // fresh device's ID.
    WriteText(dir_.File("robot.ini"),
              "[Robot]\nName=one\n[Joint.base]\nID=3\nFile=arm.VXP\nOffset=180\n");
    SnapshotRecord record;
    record.time = SnapshotClock::now();
    record.port = "/dev/ttyUSB0";
    record.id = kId;
    record.operation = "set";
    record.block = VirtualDevice::DefaultBlock();
    // Decoding, changing and encoding touches the parameters alone and leaves the other bytes at
    // their defaults. The offset is not among the parameters, hence the separate call.
    ParameterValues values = DecodeParameterValues(record.block);
    values.STR1 = 33;
    EncodeParameterValues(values, record.block);
    SetBlockOffset(record.block, 140);
    record.written = VirtualDevice::DefaultBlock();
    const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
    // A failure here ends the setup, and the test body is then skipped, so snapshot_ is not used
    // while empty.
    ASSERT_TRUE(saved.ok()) << saved.error;
    snapshot_ = saved.path;
  }

  // The command on a fresh device (ID 3, factory block), its snapshots in `state`.
  ProcessRun Run(const std::string& port, const std::string& state) {
    std::vector<std::string> args{"--port", port};
    for (const std::string& a : std::get<0>(GetParam()).args) {
      if (a == "FILE") {
        args.push_back(dir_.File("arm.VXP"));
      } else if (a == "SNAPSHOT") {
        args.push_back(snapshot_);
      } else if (a == "PROFILE") {
        // Each run starts the profile afresh: no progress from a run before.
        for (const auto& e : fs::directory_iterator(dir_.File(""))) {
          if (e.path().filename().string().starts_with("robot.") &&
              e.path().filename() != "robot.ini") {
            fs::remove(e.path());
          }
        }
        args.push_back(dir_.File("robot.ini"));
      } else {
        args.push_back(a);
      }
    }
    return Cli(args, "", {{"XDG_STATE_HOME", state}});
  }

  // Gives the caller the device and, through the argument, its port. Devices made here start
  // alike, which lets the state before the clean run serve for the faulty run too.
  static std::unique_ptr<VirtualDevice> Fresh(std::string& port) {
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    auto device = std::make_unique<VirtualDevice>(options);
    port = device->Start();
    return device;
  }

  TempDir dir_;
  std::string snapshot_;
};

// Learns from a clean run what the command asks for, then repeats it on a new device with the
// fault. New commands therefore need no expected block written out by hand.
TEST_P(FaultTableTest, DeviceUnchangedOrAsAskedAndReplacedBlocksAreKept) {
  const auto& [command, fault] = GetParam();
  // A command without a row in the fault case keeps this value. The loop does not stop at a match,
  // so of two rows with the same name the later one holds.
  Expect expect = Expect::kUnchanged;
  for (const auto& [name, e] : fault.expect) {
    if (std::string(name) == command.name) {
      expect = e;
    }
  }
  // What the command asks for: its effect on a clean line.
  std::string port;
  auto clean = Fresh(port);
  const DeviceState before = StateOf(*clean);
  const ProcessRun reference = Run(port, dir_.File("state-clean"));
  ASSERT_EQ(reference.status, 0) << Describe(reference);
  const DeviceState asked = StateOf(*clean);
  // Its state has been read by now. The variable port is reused for the next device.
  clean->Stop();
  ASSERT_NE(asked, before) << "the command must change the device for the table to show a fault";

  auto device = Fresh(port);
  fault.inject(*device, command);
  // A folder other than the clean run's, or the snapshot left there could satisfy the check at the
  // end.
  const std::string state = dir_.File("state-fault");
  const ProcessRun r = Run(port, state);
  const DeviceState after = StateOf(*device);
  device->Stop();
  // Holds for each case whatever the table expects: a state between the two, such as a
  // half-changed block, is a failure.
  EXPECT_TRUE(after == before || after == asked) << Describe(r);
  // One direction only: exit 0 promises the change, but exit 1 may still go with a changed device
  // in a kEither case.
  if (r.status == 0) {
    EXPECT_EQ(after, asked) << Describe(r);
  }
  switch (expect) {
    case Expect::kUnchanged:
      EXPECT_EQ(r.status, 1) << Describe(r);
      EXPECT_EQ(after, before) << Describe(r);
      break;
    case Expect::kAsked:
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(after, asked) << Describe(r);
      break;
    // The two checks above already say what this case allows.
    case Expect::kEither:
      break;
  }
  // Compares the block and not the ID, since a command that only renumbers the device replaces no
  // block.
  if (after.block != before.block) {
    bool kept = false;
    // The command puts its snapshots in this folder below the XDG_STATE_HOME that Run was given.
    for (const SnapshotEntry& e : ListSnapshots(state + "/tunedeck/snapshots").snapshots) {
      kept |= e.record.block == before.block;
    }
    EXPECT_TRUE(kept) << "no snapshot holds the block replaced\n" << Describe(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Trust, FaultTableTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           // Joins the two names, as in ProgramGarbageOnRead. The results have to
                           // be unique and made of letters, digits or underscores.
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// --- a parameter file is taken whole or not at all ---

struct BadFile {
  const char* name;
  std::string text;
  // Line numbers count from 1. Each text is looked for right after the file's path and a colon.
  std::vector<std::string> lines;  // each "LINE: message" after the file's name
};

const std::string kFullFile =
    "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
    "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
    "LIM_R=5000\r\n";

std::string WithLine(const std::string& from, const std::string& to) {
  std::string text = kFullFile;
  return text.replace(text.find(from), from.size(), to);
}

class BadFileTest : public CliTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, RefusedWithEveryProblemAndNothingSent) {
  const std::string file = dir_.File("bad.VXP");
  WriteText(file, GetParam().text);
  const ParameterBlock before = device_->Block();
  const ProcessRun r = CliOnPort({"program", file});
  EXPECT_EQ(r.status, 2) << Describe(r);
  // Each listed problem has to appear, so a check that stopped at the first one would fail the
  // cases with several.
  for (const std::string& line : GetParam().lines) {
    EXPECT_NE(r.err.find(file + ":" + line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("nothing sent"), std::string::npos) << r.err;
  EXPECT_TRUE(device_->Log().empty());
  EXPECT_EQ(device_->Block(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Trust, BadFileTest,
    ::testing::Values(
        BadFile{"Empty", "", {"1: the file is empty: no [Corvane] section"}},
        BadFile{"Profile",
                "[Robot]\nName=arm\n[Joint.base]\nID=1\n",
                {"1: unknown section [Robot]; a parameter file has only [Corvane]",
                 "3: unknown section [Joint.base]; a parameter file has only [Corvane]",
                 "4: no [Corvane] section"}},
        BadFile{"Binary",
                std::string("\x89PNG\r\n\x1a\n\0\x01\xff\xfe", 12),
                {"1: outside the [Corvane] section: ?PNG"}},
        BadFile{
            "NotANumber", WithLine("STR1=90", "STR1=abc"), {"2: STR1=abc is not a whole number"}},
        BadFile{"BeyondInt",
                WithLine("SPD1=40", "SPD1=99999999999"),
                {"3: SPD1=99999999999 is outside 1..127"}},
        BadFile{"OutOfRange", WithLine("SAF=120", "SAF=5"), {"11: SAF=5 is outside 10..255"}},
        BadFile{"UnknownKey", WithLine("PWM=1", "PWM=1\r\nCOLOUR=red"), {"14: unknown key COLOUR"}},
        BadFile{"KeyTwice",
                WithLine("PWM=1", "PWM=1\r\nSTR1=91"),
                {"14: STR1 given twice (first on line 2)"}},
        BadFile{"MissingKeys",
                "[Corvane]\r\nSTR1=90\r\n",
                {"1: [Corvane] lacks SPD1 STR2 SPD2 STR3 SPD3 PUNCH DBAND DUMP SAF REVERSE PWM "
                 "LIM_L LIM_R"}},
        // Every problem at once, in the file's order.
        BadFile{"Several",
                WithLine("STR1=90", "STR1=abc").replace(0, 0, "x=1\r\n"),
                {"1: outside the [Corvane] section: x=1", "3: STR1=abc is not a whole number"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same kinds of fault that make program exit 2 are mended here, and each change is told: 300
// is cut to the upper end 127, text becomes a default, and a missing key is filled in.
TEST_F(CliTest, LenientProgramReadsAsTheWindowAndSaysWhatItChanged) {
  const std::string file = dir_.File("loose.VXP");
  WriteText(file, "[Corvane]\r\nSTR1=300\r\nSPD1=abc\r\nPUNCH=4\r\n");
  const ProcessRun r = CliOnPort({"program", "--lenient", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find(file + ": STR1=300 taken as 127\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(file + ": SPD1=abc taken as 100\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(file + ": REVERSE missing: defaulted to 0\n"), std::string::npos) << r.err;
  // PUNCH was given and in range, so it must not be mentioned: the messages cover changed values
  // alone.
  EXPECT_EQ(r.err.find("PUNCH"), std::string::npos) << r.err;
  const ParameterValues v = DecodeParameterValues(device_->Block());
  EXPECT_EQ(v.STR1, 127);
  EXPECT_EQ(v.PUNCH, 4);
}

// --- offset steps: one read-modify-write ---

struct OffsetCase {
  const char* name;
  // The offset put in the device before the command runs, which may lie outside 100 to 210.
  std::int32_t stored;
  const char* change;
  int status;
  std::int32_t after;
  // Whether one block write and one snapshot are expected. Otherwise there must be neither.
  bool written;
};

class OffsetStepsTest : public CliTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetStepsTest, OneWriteOneSnapshotAtMost) {
  const OffsetCase& c = GetParam();
  ParameterBlock block = device_->Block();
  SetBlockOffset(block, c.stored);
  device_->SetBlock(block);
  const ProcessRun r = CliOnPort({"--json", "offset", "--id", "3", c.change});
  EXPECT_EQ(r.status, c.status) << Describe(r);
  EXPECT_EQ(BlockOffset(device_->Block()), c.after);
  std::size_t writes = 0;
  for (const FrameLogEntry& e : device_->Log()) {
    // The comparison adds 1 for a block write and 0 for another frame, including one that has no
    // known kind.
    writes += ClassifyFrame(e.bytes) == FrameKind::kBlockWrite;
  }
  EXPECT_EQ(writes, c.written ? 1u : 0u);
  if (c.status == 0) {
    const json j = json::parse(r.out);
    EXPECT_EQ(j["offset"], c.after);
    EXPECT_EQ(j["before"], c.stored);
    // The report may leave the key out when nothing was kept. It is tested first because reading a
    // missing key of a constant JSON object is not allowed.
    EXPECT_EQ(j.contains("snapshots") ? j["snapshots"].size() : 0u, c.written ? 1u : 0u);
  } else {
    EXPECT_NE(r.err.find("would leave 100..210"), std::string::npos) << r.err;
  }
}

// Both ends belong to the range: 170 + 40 = 210 and 170 - 70 = 100 pass, while 105 - 6 = 99 is
// refused with the offset untouched. From 50 a step count of 20 is taken although 70 is still
// below the range.
INSTANTIATE_TEST_SUITE_P(Trust, OffsetStepsTest,
                         ::testing::Values(OffsetCase{"UpToTheEnd", 170, "+40", 0, 210, true},
                                           OffsetCase{"Down", 170, "-70", 0, 100, true},
                                           OffsetCase{"PastTheEnd", 170, "+1000", 2, 170, false},
                                           OffsetCase{"PastTheStart", 105, "-6", 2, 105, false},
                                           OffsetCase{"NoSteps", 170, "+0", 0, 170, false},
                                           // From outside the range, toward it by one a press.
                                           OffsetCase{"FromAboveDown", 250, "-110", 0, 140, true},
                                           OffsetCase{"FromAboveUp", 250, "+3", 0, 250, false},
                                           OffsetCase{"FromBelowUp", 50, "+20", 0, 70, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a write whose answer was lost: one read-back tells what happened ---

TEST(LostWriteAnswer, ReadBackTellsWrittenNotWrittenOrUnknown) {
  TempDir dir;
  struct Case {
    const char* name;
    FaultKind fault;
    // Makes the read-back find a block that is neither the old one nor the one asked for.
    bool third_block;  // something else lands in the device meanwhile
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"late", FaultKind::kLate, false, 0, "written (its answer was lost)"},
      {"silent", FaultKind::kSilent, false, 1, "not written"},
      {"short", FaultKind::kShort, false, 0, "written (its answer was lost)"},
      {"silent, then another block", FaultKind::kSilent, true, 1, "unknown: compare with "},
  };
  ParameterBlock third = VirtualDevice::DefaultBlock();
  // Flipping the lowest bit keeps the byte within one hex digit. The byte is not part of STR1, so
  // this block also differs from the one the command asks for.
  third[20] ^= 0x01;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    // The callback has to be in the options before the device exists, so it reaches the device
    // through this pointer, which is filled in before Start.
    VirtualDevice* self = nullptr;
    if (c.third_block) {
      options.on_frame = [&self, &third](const FrameLogEntry& e) {
        if (ClassifyFrame(e.bytes) == FrameKind::kBlockWrite) {
          // The silent fault drops the command's own write, so this block is what the read-back
          // sees.
          self->SetBlock(third);
        }
      };
    }
    VirtualDevice device(options);
    self = &device;
    const std::string port = device.Start();
    device.InjectFault(Fault(c.fault).OnlyFor(FrameKind::kBlockWrite));
    // The index of the case gives each round a state folder of its own. It needs c to be a
    // reference into the array, because a copy would give a meaningless difference.
    const std::string state = dir.File("state-" + std::to_string(&c - cases));
    const ProcessRun r =
        Cli({"--port", port, "set", "--id", "3", "STR1=80"}, "", {{"XDG_STATE_HOME", state}});
    const ParameterBlock after = device.Block();
    device.Stop();
    EXPECT_EQ(r.status, c.status) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("SET OK (ID 3"), std::string::npos) << r.out;
      EXPECT_EQ(DecodeParameterValues(after).STR1, 80);
    }
    if (c.third_block) {
      // The snapshot it names holds the block the write replaced.
      const std::size_t at = r.err.find("compare with ");
      ASSERT_NE(at, std::string::npos);
      // Thirteen is the length of "compare with " including its last space, and the path runs from
      // there to the end of the line.
      const std::string path = r.err.substr(at + 13, r.err.find('\n', at + 13) - at - 13);
      const SnapshotRead read = ReadSnapshot(path);
      ASSERT_TRUE(read.record) << read.error << "\n" << r.err;
      // The block from before the command, not the third one that arrived meanwhile.
      EXPECT_EQ(read.record->block, VirtualDevice::DefaultBlock());
    }
  }
}

// --- a detected ID is one device's, confirmed ---

TEST_F(CliTest, TwoDevicesAreNeitherNamedNorRenamed) {
  device_->SetSecondDevice(true);
  // Both commands have to notice the second servo: plain id must not report ID 3 as though it were
  // one device, and id --set must not renumber the two together.
  for (const auto& [args, says] :
       {std::pair{std::vector<std::string>{"id"},
                  "2 or more servos answer as ID 3. " + SharedIdAdvice(3)},
        std::pair{std::vector<std::string>{"id", "--set", "7"},
                  std::string("2 or more servos answer as ID 3: connect the servo to renumber "
                              "alone")}}) {
    const ProcessRun r = CliOnPort(args);
    EXPECT_EQ(r.status, 1) << Describe(r);
    // Compares the whole of standard error, so an extra line would fail. The advice comes from
    // SharedIdAdvice and follows changes to its wording.
    EXPECT_EQ(r.err, "tunedeck-cli: error: " + says + "\ntunedeck-cli doctor --port " + port_ +
                         " finds out why\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(device_->Id(), kId);
  // The unchanged ID alone would not show that a write was tried, so the log is searched too.
  for (const FrameLogEntry& e : device_->Log()) {
    EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kIdWrite);
  }
}

TEST_F(CliTest, AGarbledIdAnswerIsNeitherReportedNorUsed) {
  // The answer of ID 5 to the ID read, from a device that holds ID 3.
  Bytes reply = IdReadFrame();
  // The answer is the read frame followed by one byte that carries the ID beside the CMD_ID bits.
  reply.push_back(static_cast<std::uint8_t>(CMD_ID | 5));
  for (const char* command : {"id", "read"}) {
    // Set up again for each command. Neither is given an ID, so both have to find the servo by
    // themselves.
    device_->InjectFault(Fault::ExactReply(reply).OnlyFor(FrameKind::kIdRead));
    const ProcessRun r = CliOnPort({command});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err,
              "tunedeck-cli: error: one servo answers as ID 3, but the ID read does not name it: "
              "check the cable (noise on the line?)\ntunedeck-cli doctor --port " +
                  port_ + " finds out why\n");
  }
}

// --- smaller guards ---

TEST_F(CliTest, RestoreRefusesASnapshotWithAByteNoDeviceHolds) {
  SnapshotRecord record;
  record.time = SnapshotClock::now();
  record.port = port_;
  record.id = kId;
  record.operation = "set";
  record.block = VirtualDevice::DefaultBlock();
  // Hex 8C is 140, far above the 15 a block byte may hold. Saving the record succeeds all the
  // same, so it is the restore that has to refuse it.
  record.block[12] = 0x8C;
  record.written = VirtualDevice::DefaultBlock();
  const SnapshotWrite saved = WriteSnapshot(dir_.File("kept"), record);
  ASSERT_TRUE(saved.ok()) << saved.error;
  const ProcessRun r = CliOnPort({"restore", saved.path});
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_NE(r.err.find("block byte 12 is above 0F"), std::string::npos) << r.err;
  EXPECT_TRUE(device_->Log().empty());
}

TEST_F(CliTest, SnapshotsRecordThePortResolved) {
  const std::string relative = fs::relative(port_, fs::current_path()).string();
  // Makes sure the port is really given in relative form, or the comparison at the end would prove
  // nothing.
  ASSERT_FALSE(fs::path(relative).is_absolute());
  const std::string state = dir_.File("state");
  const ProcessRun r =
      Cli({"--json", "--port", relative, "set", "STR1=80"}, "", {{"XDG_STATE_HOME", state}});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const SnapshotRead read = ReadSnapshot(json::parse(r.out)["snapshots"][0]);
  ASSERT_TRUE(read.record) << read.error;
  // A relative path would mean something else from another folder, so the record must hold the
  // same full path the device reported.
  EXPECT_EQ(read.record->port, port_);
}

TEST_F(CliTest, LineStopsAtOnceWhenThePortFails) {
  const std::string profile = dir_.File("robot.ini");
  WriteText(profile, "[Robot]\nName=two\n[Joint.a]\nID=3\nOffset=150\n[Joint.b]\nID=4\n");
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // on ID reads, in order
  };
  // Waiting for the first servo, and waiting for the first one to be taken away. A fault that
  // changes nothing of an ID read lets the first through.
  const Case cases[] = {
      {"coming", {Fault(FaultKind::kHangup)}},
      {"going", {Fault(FaultKind::kNoStore), Fault(FaultKind::kHangup)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.id = kId;
    options.pace = false;
    VirtualDevice device(options);
    const std::string port = device.Start();
    for (const Fault& f : c.faults) {
      device.InjectFault(f.OnlyFor(FrameKind::kIdRead));
    }
    // Progress left by the round before could make the command skip the first joint. Removing a
    // file that is not there is no error.
    fs::remove(dir_.File("robot.progress"));
    const auto start = std::chrono::steady_clock::now();
    const ProcessRun r =
        Cli({"--no-snapshot", "--port", port, "line", profile, "--yes", "--wait", "15"}, "",
            {{"XDG_STATE_HOME", dir_.File("state")}});
    const auto took = std::chrono::steady_clock::now() - start;
    device.Stop();
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.out.find("the port failed (adapter unplugged?)"), std::string::npos) << r.out;
    // The wait is set to 15 seconds, so a run that sat it out would take longer than this limit.
    // Ten seconds leave room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10)) << Describe(r);
  }
  // The global --no-snapshot holds for the line too.
  EXPECT_FALSE(fs::exists(dir_.File("state/tunedeck/snapshots")));
}

}  // namespace
}  // namespace tunedeck
