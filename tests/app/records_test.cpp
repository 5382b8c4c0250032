// What the window leaves behind and explains: the snapshot of every block it replaces, the
// traffic trace of its exchanges, and the reason for an NG in the status bar's tooltip.
#include <QFile>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/doctor/diagnosis.h"
#include "core/history/snapshot.h"
#include "core/protocol/parameter_block.h"
#include "device_window.h"

namespace tunedeck {
namespace {

using testing::DeviceWindowTest;

std::string Status(const TForm1& form) {
  return form.StatusText().toStdString();
}

// --- Snapshots

class SnapshotTest : public DeviceWindowTest {
 protected:
  // A block the factory values do not make: the stored offset and a byte the editor never shows.
  static ParameterBlock PriorBlock() {
    ParameterBlock block = VirtualDevice::DefaultBlock();
    SetBlockOffset(block, 183);
    block[57] ^= 0x01;
    return block;
  }

  void SetUp() override {
    device_options.block = PriorBlock();
    DeviceWindowTest::SetUp();
  }

  std::vector<SnapshotEntry> Snapshots() const {
    const SnapshotList list = ListSnapshots(SnapshotFolder().toStdString());
    EXPECT_TRUE(list.error.empty()) << list.error;
    EXPECT_TRUE(list.problems.empty());
    return list.snapshots;
  }
};

TEST_F(SnapshotTest, ProgramKeepsTheBlockItReplaces) {
  form->STR1->SetPosition(70);
  form->PROGRAM_BTN->click();

  ASSERT_EQ(Status(*form), "PROGRAM OK");
  EXPECT_TRUE(form->StatusHint().isEmpty()) << form->StatusHint().toStdString();
  ASSERT_NE(device->Block(), PriorBlock()) << "the write changed nothing to keep";
  const std::vector<SnapshotEntry> snapshots = Snapshots();
  ASSERT_EQ(snapshots.size(), 1U);
  const SnapshotRecord& record = snapshots[0].record;
  EXPECT_EQ(record.block, PriorBlock());
  EXPECT_EQ(record.written, device->Block());
  EXPECT_EQ(record.operation, "PROGRAM");
  EXPECT_EQ(record.id, 5);
  EXPECT_EQ(record.port, device->DevicePath());
}

// Both offset paths keep the block they replace, under the operation "offset".
struct OffsetCase {
  const char* name;
  bool typed;  // a typed offset with Enter; else the up button
  int stored_after;
};

class OffsetSnapshotTest : public SnapshotTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetSnapshotTest, KeepsTheBlockItReplaces) {
  const OffsetCase& c = GetParam();
  SelectId(5);
  if (c.typed) {
    form->OFFSET_E->SetText(QStringLiteral("150"));
    form->OFFSET_E->UserEnter();
  } else {
    form->OFFSET_INC->click();
  }

  ASSERT_EQ(Status(*form), "PROGRAM OK");
  EXPECT_EQ(BlockOffset(device->Block()), c.stored_after);
  const std::vector<SnapshotEntry> snapshots = Snapshots();
  ASSERT_EQ(snapshots.size(), 1U);
  EXPECT_EQ(snapshots[0].record.block, PriorBlock());
  EXPECT_EQ(snapshots[0].record.written, device->Block());
  EXPECT_EQ(snapshots[0].record.operation, "offset");
}

INSTANTIATE_TEST_SUITE_P(Paths, OffsetSnapshotTest,
                         ::testing::Values(OffsetCase{"step", false, 184},
                                           OffsetCase{"typed", true, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotTest, AFailedReadLeavesNoSnapshot) {
  device->InjectFault(Fault(FaultKind::kSilent).OnlyFor(FrameKind::kBlockRead));
  form->PROGRAM_BTN->click();

  EXPECT_EQ(Status(*form), "PROGRAM NG");
  EXPECT_EQ(device->Block(), PriorBlock());
  EXPECT_TRUE(Snapshots().empty());
}

// A snapshot folder that cannot be made (its parent is a regular file, which holds even for
// root): the write goes on, and the tooltip says that nothing was kept.
TEST_F(SnapshotTest, AFolderThatCannotBeWrittenDoesNotStopProgram) {
  const QString blocker = folder_.path() + "/not-a-folder";
  {
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  qputenv("XDG_STATE_HOME", blocker.toLocal8Bit());
  form->STR1->SetPosition(70);

  ::testing::internal::CaptureStderr();
  form->PROGRAM_BTN->click();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(Status(*form), "PROGRAM OK");
  EXPECT_EQ(DecodeParameterValues(device->Block()).STR1, 70);
  EXPECT_TRUE(form->StatusHint().contains(QStringLiteral("スナップショット")))
      << form->StatusHint().toStdString();
  EXPECT_NE(err.find("snapshot"), std::string::npos) << err;

  // The next operation's status word carries no stale failure.
  form->READ_BTN->click();
  EXPECT_EQ(Status(*form), "READ OK");
  EXPECT_TRUE(form->StatusHint().isEmpty());
}

// --- Traffic trace

class TraceTest : public DeviceWindowTest {
 protected:
  void SetUp() override {
    trace_path_ = (folder_.path() + "/trace.txt").toStdString();
    arguments = {QStringLiteral("-v"), QStringLiteral("--trace"),
                 QString::fromStdString(trace_path_)};
    start_status = "COM1 OK      090520";  // "-v" first still shows the version date
    DeviceWindowTest::SetUp();
  }

  std::vector<std::string> TraceLines() const {
    std::ifstream in(trace_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::string trace_path_;
};

// The fields of a trace line (separated by two spaces): time, port, sent, received, duration,
// result.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t next; (next = line.find("  ", at)) != std::string::npos; at = next + 2) {
    fields.push_back(line.substr(at, next - at));
  }
  fields.push_back(line.substr(at));
  return fields;
}

TEST_F(TraceTest, EveryExchangeIsALineWithItsResult) {
  struct Case {
    std::optional<FaultKind> fault;
    const char* status;
    const char* result;
  };
  // The line echoes every byte: a silent device leaves the echo alone ("short"); nothing at
  // all comes back only when the adapter echoes nothing ("timeout").
  for (const Case& c :
       {Case{std::nullopt, "ID OK", "ok"}, Case{FaultKind::kSilent, "ID NG", "short"},
        Case{FaultKind::kNoEcho, "ID NG", "timeout"}}) {
    SCOPED_TRACE(c.result);
    std::ofstream(trace_path_, std::ios::trunc).close();
    device->ClearLog();
    if (c.fault) {
      device->InjectFault(Fault(*c.fault, Fault::kEveryFrame));
    }
    SelectId(5);
    form->IdNumberCloseUp(form->IdNumber);
    ASSERT_EQ(Status(*form), c.status);

    const std::vector<std::string> frames = Frames();
    const std::vector<std::string> lines = TraceLines();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(lines.size(), frames.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::vector<std::string> fields = Fields(lines[i]);
      ASSERT_EQ(fields.size(), 6U) << lines[i];
      EXPECT_EQ(fields[1], device->DevicePath());
      EXPECT_EQ(fields[2], frames[i]);
      EXPECT_EQ(fields[5], c.result) << lines[i];
    }
    device->ClearFaults();
  }
}

TEST(TraceArgumentTest, FindsTheFileAfterTheVersionSwitch) {
  struct Case {
    QStringList arguments;
    std::optional<QString> file;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"-v"}, std::nullopt},
      {{"-v", "--trace", "a.txt"}, QString("a.txt")},
      {{"--trace=b.txt"}, QString("b.txt")},
      {{"-v", "--trace"}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(TraceArgument(c.arguments), c.file);
  }
}

class UnopenableTraceTest : public DeviceWindowTest {
 protected:
  void SetUp() override {
    arguments = {QStringLiteral("--trace"), folder_.path() + "/no-such-folder/trace.txt"};
    ::testing::internal::CaptureStderr();
    DeviceWindowTest::SetUp();
    err_ = ::testing::internal::GetCapturedStderr();
  }
  std::string err_;
};

TEST_F(UnopenableTraceTest, TheWindowStartsAndSaysWhy) {
  EXPECT_NE(err_.find("trace"), std::string::npos) << err_;
  EXPECT_NE(err_.find("no-such-folder"), std::string::npos) << err_;
  SelectId(5);
  form->READ_BTN->click();
  EXPECT_EQ(Status(*form), "READ OK");
}

// --- The reason for an NG

struct HintCase {
  const char* name;
  FaultKind fault;
  const char* operation;  // "ID", "READ", "PROGRAM"
  const char* status;
  FindingCode finding;
  // The operation's first exchange, or the two block reads of READ when answers came.
  std::size_t frames = 1;
};

class HintTest : public DeviceWindowTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(HintTest, TheTooltipSaysWhatTheLineDid) {
  const HintCase& c = GetParam();
  device->InjectFault(Fault(c.fault, Fault::kEveryFrame));
  const std::string operation = c.operation;
  if (operation == "ID") {
    form->IdNumberCloseUp(form->IdNumber);  // "what number": detect
  } else if (operation == "READ") {
    SelectId(5);
    form->READ_BTN->click();
  } else {
    form->PROGRAM_BTN->click();
  }

  EXPECT_EQ(Status(*form), c.status);
  EXPECT_EQ(form->StatusHint().toStdString(), FindingHintJa(c.finding));
  // No frame of its own.
  EXPECT_EQ(Frames().size(), c.frames);

  // Any other status word clears it.
  device->ClearFaults();
  SelectId(5);
  form->READ_BTN->click();
  EXPECT_EQ(Status(*form), "READ OK");
  EXPECT_TRUE(form->StatusHint().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HintTest,
    ::testing::Values(
        HintCase{"silent_id", FaultKind::kSilent, "ID", "ID NG", FindingCode::kNoAnswer},
        HintCase{"no_echo_id", FaultKind::kNoEcho, "ID", "ID NG", FindingCode::kNoEcho},
        HintCase{"short_read", FaultKind::kShort, "READ", "READ NG", FindingCode::kShortAnswer, 2},
        HintCase{"wrong_echo_program", FaultKind::kWrongEcho, "PROGRAM", "PROGRAM NG",
                 FindingCode::kWrongEcho}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceWindowTest, APortThatIsMissingSaysSoInTheTooltip) {
  {
    std::ofstream ini((folder_.path() + "/Tunedeck.ini").toStdString(), std::ios::binary);
    ini << "[Corvn]\r\nCommPort=1\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM1=" << device->DevicePath()
        << "\r\nCOM2=" << (folder_.path() + "/ttyGone").toStdString() << "\r\n\r\n";
  }
  form->CommPort->SetItemIndex(2);
  form->CommPortCloseUp(form->CommPort);
  EXPECT_EQ(Status(*form), "COM2 NG");
  EXPECT_EQ(form->StatusHint().toStdString(), FindingHintJa(FindingCode::kNoSuchDevice));

  form->CommPort->SetItemIndex(1);
  form->CommPortCloseUp(form->CommPort);
  EXPECT_EQ(Status(*form), "COM1 OK");
  EXPECT_TRUE(form->StatusHint().isEmpty());
}

}  // namespace
}  // namespace tunedeck
