// The scope at a robot's size: every joint's row in view, round ticks with their unit, a status
// line that says what the joints are doing, and files offered under one filter each.
#include <QCoreApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QValueAxis>
#include <cmath>

#include "scope/scope_fixture.h"

namespace tunedeck::testing {
namespace {

// Drives a scope window against a virtual device with five joints and checks what a person reads
// there: the table, the position axis, the status line and the file filters. The constructor sets
// the IDs because the base SetUp builds the device from device_options afterwards. SampleAll then
// scans, frees and waits for samples; the last test needs only the scan.
class ScopeFinishTest : public ScopeWindowTest {
 protected:
  ScopeFinishTest() { device_options.ids = {1, 2, 3, 4, 5}; }

  void SampleAll() {
    window->resize(1200, 900);
    window->show();
    ScanAndFree({1, 2, 3, 4, 5});
    for (std::int32_t id = 1; id <= 5; ++id) {
      ASSERT_TRUE(WaitForSamples(id, 3)) << "ID " << id;
    }
    // Tick brings the table and axis up to the samples just waited for; the event pass then lets
    // layout and painting catch up before anything is measured.
    window->Tick();
    QCoreApplication::processEvents();
  }
};

TEST_F(ScopeFinishTest, FiveJointsAtTwelveHundredByNineHundredShowFiveRowsAndRoundTicks) {
  SampleAll();
  QTableWidget* table = window->extremes;
  ASSERT_EQ(table->rowCount(), 5);
  const QRect view = table->viewport()->rect();
  for (int row = 0; row < 5; ++row) {
    // visualRect is in viewport coordinates, so a row only half in view fails as surely as one
    // that needs scrolling.
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    EXPECT_TRUE(view.contains(cell)) << "row " << row << " cut off";
    EXPECT_EQ(table->item(row, 0)->text().toInt(), row + 1);
  }
  window->grab().save(Folder() + "/scope.png");
  if (!qEnvironmentVariableIsEmpty("TUNEDECK_SCOPE_PICTURE")) {
    window->grab().save(qEnvironmentVariable("TUNEDECK_SCOPE_PICTURE"));
  }

  QValueAxis* axis = window->PositionAxis();
  EXPECT_EQ(axis->titleText(), QStringLiteral("position (units)"));
  // Dynamic ticks stand at the anchor plus whole intervals: anchor 7000 with interval 1000 gives
  // 8000 and 9000, while an anchor of 7250 would leave a remainder of 250 and fail.
  EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
  EXPECT_EQ(axis->tickInterval(), 1000);
  EXPECT_EQ(std::fmod(axis->tickAnchor(), 1000.0), 0.0);
  EXPECT_EQ(std::fmod(axis->min(), 1000.0), 0.0) << axis->min();
  EXPECT_EQ(std::fmod(axis->max(), 1000.0), 0.0) << axis->max();
}

TEST_F(ScopeFinishTest, TheStatusLineFollowsPauseAndKeepsSayingTheJointsAreLimp) {
  SampleAll();
  window->PauseClicked();
  EXPECT_TRUE(window->StatusText().startsWith("Paused")) << window->StatusText().toStdString();
  window->PauseClicked();
  EXPECT_TRUE(window->StatusText().startsWith("Sampling")) << window->StatusText().toStdString();

  const QString path = Folder() + "/positions.csv";
  // Queued before the click, since the export takes its scripted answer inside that call.
  modal->AnswerFileDialog(FileDialogResult{true, path, 1});
  window->ExportCsvClicked();
  EXPECT_EQ(modal->Interactions().back().file_request.filter, QStringLiteral("CSV files|*.csv"));
  EXPECT_TRUE(window->StatusText().contains(" samples written to " + path))
      << window->StatusText().toStdString();
  EXPECT_TRUE(window->StatusText().endsWith("the joints are limp."))
      << window->StatusText().toStdString();
  EXPECT_FALSE(window->StatusText().contains("(s)"));

  // Answers the question that stopping asks, whether the joints should hold: No leaves them limp.
  modal->AnswerMessageBox(mb::IDNO);
  window->FreeClicked();  // stop: the joints stay limp, and the status keeps saying so
  modal->AnswerFileDialog(FileDialogResult{true, Folder() + "/plot.png", 1});
  window->CaptureClicked();
  EXPECT_EQ(modal->Interactions().back().file_request.filter, QStringLiteral("PNG pictures|*.png"));
  EXPECT_TRUE(window->StatusText().contains("stay limp")) << window->StatusText().toStdString();
}

TEST_F(ScopeFinishTest, TheScanSaysHowManyInWords) {
  window->ScanClicked();
  ASSERT_TRUE(PumpUntil([&] { return window->FoundIds().size() == 5; }));
  EXPECT_TRUE(window->StatusText().startsWith("5 devices found."))
      << window->StatusText().toStdString();
}

}  // namespace
}  // namespace tunedeck::testing
