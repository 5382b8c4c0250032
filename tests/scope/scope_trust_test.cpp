// The scope on a noisy line: a sample is plotted, tabled and taught from only when a neighbour
// confirms it, an answer that cannot be read shows as unreadable, never as a number; Teach limits
// shows the block two reads agreed on; and Hold sends no position frame to a joint it could not
// read soundly.
#include <QDialog>
#include <QTableWidget>

#include "core/protocol/frames.h"
#include "scope/scope_fixture.h"
#include "scope/teach_dialog.h"

namespace tunedeck::testing {
namespace {

constexpr std::int32_t kJoint = 4;

class ScopeTrustTest : public ScopeWindowTest {
 protected:
  // A hand moves the joint to `position` at about the pace a person would, and the window is
  // waited on until it has seen it arrive.
  void MoveTo(std::int32_t position) {
    ASSERT_TRUE(device->MoveByHand(kJoint, device->Motion().position, position,
                                   std::chrono::milliseconds(600)));
    ASSERT_TRUE(PumpUntil([&] {
      window->Tick();
      return window->Samples().RangeOf(kJoint).present == position;
    })) << "never saw "
        << position;
  }
  // The table's row of `id`: ID | MIN | POS | MAX.
  QStringList RowOf(std::int32_t id) const {
    for (int r = 0; r < window->extremes->rowCount(); ++r) {
      if (window->extremes->item(r, 0)->text() == QString::number(id)) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) {
          cells << window->extremes->item(r, c)->text();
        }
        return cells;
      }
    }
    return {};
  }
  // The teach table as shown, once Teach limits has read the blocks; the dialog is cancelled.
  std::vector<QStringList> TeachTable(bool* writable) {
    std::vector<QStringList> rows;
    modal->AnswerDialog([&](QDialog& dialog) {
      auto& teach = static_cast<TeachDialog&>(dialog);
      for (int r = 0; r < teach.table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < teach.table->columnCount(); ++c) {
          cells << teach.table->item(r, c)->text();
        }
        rows.push_back(cells);
      }
      *writable = teach.write->isEnabled();
      dialog.reject();
    });
    window->TeachClicked();
    EXPECT_TRUE(PumpUntil([&] { return !rows.empty(); })) << window->StatusText().toStdString();
    return rows;
  }
};

TEST_F(ScopeTrustTest, OnlyConfirmedSamplesArePlottedTabledAndTaught) {
  ScanAndFree({kJoint});
  for (std::int32_t position : {4200, 10800, 6400}) {
    MoveTo(position);
  }
  // Well-formed answers carrying false positions, then answers that cannot be read at all.
  device->InjectFault(Fault(FaultKind::kDigits, 5).OnlyFor(FrameKind::kFree).ForId(kJoint));
  device->InjectFault(
      Fault(FaultKind::kGarbage, Fault::kEveryFrame).OnlyFor(FrameKind::kFree).ForId(kJoint));
  ASSERT_TRUE(PumpUntil([&] {
    window->Tick();
    return RowOf(kJoint).value(2) == "?" && window->StatusText().contains("could not be read");
  })) << window->StatusText().toStdString();
  EXPECT_TRUE(window->StatusText().contains("ID 4:")) << window->StatusText().toStdString();
  EXPECT_EQ(RowOf(kJoint), (QStringList{"4", "4200", "?", "10800"}));

  device->ClearFaults();
  ASSERT_TRUE(PumpUntil([&] {
    window->Tick();
    return RowOf(kJoint).value(2) == "6400";
  }));
  EXPECT_EQ(window->Samples().RangeOf(kJoint).min, 4200);
  EXPECT_EQ(window->Samples().RangeOf(kJoint).max, 10800);
  // No false position anywhere on the plot's line (nor in the CSV, which holds the same rows).
  for (const SampleStore::Row& row : window->Samples().Rows()) {
    EXPECT_TRUE(row.position >= 4200 && row.position <= 10800) << row.position;
  }
  // The limits proposed come from the range truly moved through.
  bool writable = false;
  const std::vector<QStringList> shown = TeachTable(&writable);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].mid(0, 5),
            (QStringList{"4", "4200", "10800", "3500 -> 4300", "11500 -> 10700"}));
  EXPECT_TRUE(writable);
}

// Teach limits shows the block two reads agreed on: one garbled read costs a read, and a block
// that never reads the same twice is refused.
TEST_F(ScopeTrustTest, TeachLimitsShowsOnlyABlockReadSoundly) {
  ScanAndFree({kJoint});
  for (std::int32_t position : {4200, 10800, 7500}) {
    MoveTo(position);
  }
  struct Case {
    std::int32_t count;
    QString lwlim;
    bool writable;
  };
  const Case cases[] = {
      {1, "3500 -> 4300", true},
      {Fault::kEveryFrame, "-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    device->InjectFault(Fault(FaultKind::kDigits, c.count).OnlyFor(FrameKind::kBlockRead));
    bool writable = !c.writable;
    const std::vector<QStringList> shown = TeachTable(&writable);
    device->ClearFaults();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][3], c.lwlim);
    EXPECT_EQ(writable, c.writable);
    if (!c.writable) {
      EXPECT_TRUE(shown[0][5].contains("could not be read soundly")) << shown[0][5].toStdString();
    }
  }
}

TEST_F(ScopeTrustTest, HoldSendsNothingToAJointItCouldNotReadSoundly) {
  ScanAndFree({kJoint});
  MoveTo(6400);
  device->InjectFault(
      Fault(FaultKind::kGarbage, Fault::kEveryFrame).OnlyFor(FrameKind::kFree).ForId(kJoint));
  device->ClearLog();
  window->HoldClicked();
  ASSERT_TRUE(PumpUntil([&] { return window->StatusText().contains("soundly"); }))
      << window->StatusText().toStdString();
  EXPECT_TRUE(window->StatusText().startsWith(
      "ID 4: its position could not be read soundly (noise on the line?); nothing was sent"))
      << window->StatusText().toStdString();
  for (const FrameLogEntry& e : device->Log()) {
    EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kPosition) << HexBytes(e.bytes);
  }
  EXPECT_TRUE(device->Motion().free);
  EXPECT_EQ(window->LimpIds(), std::vector<std::int32_t>{kJoint});
}

}  // namespace
}  // namespace tunedeck::testing
