// The scope window end to end against the virtual device: scan, FREE, the plot and its marks,
// CSV export, Teach limits, closing, and a bus that hangs while the window goes on.
#include "scope/scope_fixture.h"

#include <QAbstractButton>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <condition_variable>
#include <mutex>

#include "core/protocol/frames.h"
#include "core/teach/limit_write.h"
#include "scope/teach_dialog.h"

namespace tunedeck::testing {
namespace {

constexpr std::int32_t kId = 4;
// As fast as a person moves a joint: a sample is kept only when the one before or after agrees
// within what a joint can travel between them.
constexpr auto kSweep = std::chrono::milliseconds(600);

class ScopeTest : public ScopeWindowTest {
 protected:
  // A hand moves the joint from where it is to `position` over a moment, and the window is
  // waited on until it has seen it arrive.
  void MoveTo(std::int32_t position) {
    ASSERT_TRUE(device->MoveByHand(kId, device->Motion().position, position, kSweep));
    ASSERT_TRUE(PumpUntil([&] {
      window->Tick();
      return window->Samples().RangeOf(kId).present == position;
    })) << "never saw "
        << position;
  }
};

TEST_F(ScopeTest, ScanFindsTheDeviceAndFreeOnlyAsksItsPosition) {
  ScanAndFree();
  EXPECT_EQ(window->FoundIds(), (std::vector<std::int32_t>{1, kId}));
  EXPECT_EQ(window->SampledIds(), std::vector<std::int32_t>{kId});
  ASSERT_EQ(modal->Interactions().size(), 1u);
  EXPECT_TRUE(modal->Interactions()[0].message_box.text.contains(QStringLiteral("limp")));
  device->ClearLog();
  ASSERT_TRUE(WaitForSamples(kId, 50));
  // Sampling moves nothing and writes nothing: every frame is the free frame to the ID.
  for (const FrameLogEntry& entry : device->Log()) {
    EXPECT_EQ(ClassifyFrame(entry.bytes), FrameKind::kFree) << HexBytes(entry.bytes);
    EXPECT_EQ(entry.bytes[0], CommandHeader(CMD_POS, IndexForId(kId)));
  }
  EXPECT_TRUE(device->Motion().free);
}

TEST_F(ScopeTest, AnIdTwoDevicesShareIsMarkedSo) {
  ASSERT_TRUE(device->SetTwin(1));
  window->ScanClicked();
  ASSERT_TRUE(PumpUntil([&] { return !window->FoundIds().empty(); }));
  ASSERT_EQ(window->FoundIds(), (std::vector<std::int32_t>{1, kId}));
  EXPECT_TRUE(window->ids->item(0)->text().contains("two devices"));
  EXPECT_FALSE(window->ids->item(1)->text().contains("two devices"));
}

TEST_F(ScopeTest, ASweepShowsOnThePlotWithItsMinAndMaxMarked) {
  ScanAndFree({1, kId});
  for (std::int32_t position : {7500, 4200, 10800, 6000}) {
    MoveTo(position);
  }
  const std::int64_t drawn = window->Redraws();
  ASSERT_TRUE(PumpUntil([&] { return window->Redraws() > drawn; }));
  QLineSeries* line = window->SeriesOf(kId);
  ASSERT_NE(line, nullptr);
  // Every sample is on the line, or folded into the lowest and highest of its stretch.
  ASSERT_GT(line->count(), 0);
  ASSERT_LE(line->count(), window->Samples().RangeOf(kId).samples);
  double low = 1e9, high = -1e9;
  for (const QPointF& point : line->points()) {
    low = std::min(low, point.y());
    high = std::max(high, point.y());
  }
  EXPECT_EQ(low, 4200);
  EXPECT_EQ(high, 10800);
  // The way between them is on the line as well, not only where the hand stopped.
  const QList<QPointF> points = line->points();
  const auto between = std::count_if(
      points.begin(), points.end(), [](const QPointF& p) { return p.y() > 5000 && p.y() < 10000; });
  EXPECT_GT(between, 10);
  ASSERT_EQ(window->MinMarkOf(kId)->count(), 2);
  EXPECT_EQ(window->MinMarkOf(kId)->at(0).y(), 4200);
  EXPECT_EQ(window->MaxMarkOf(kId)->at(1).y(), 10800);
  // One line per ID: the joint left alone stays where it was.
  ASSERT_NE(window->SeriesOf(1), nullptr);
  EXPECT_GT(window->SeriesOf(1)->count(), 0);
  EXPECT_EQ(window->MinMarkOf(1)->at(0).y(), VirtualDevice::kStartPosition);
  EXPECT_EQ(window->MaxMarkOf(1)->at(0).y(), VirtualDevice::kStartPosition);
  // The table as the next redraws show it (on a busy machine a sample may wait a moment for
  // the one that confirms it).
  const std::vector<QStringList> expected = {{"1", "7500", "7500", "7500"},
                                             {"4", "4200", "6000", "10800"}};
  std::vector<QStringList> rows;
  EXPECT_TRUE(PumpUntil([&] {
    rows.assign(2, QStringList());
    for (int r = 0; r < std::min(2, window->extremes->rowCount()); ++r) {
      for (int c = 0; c < 4; ++c) {
        rows[r] << window->extremes->item(r, c)->text();
      }
    }
    return window->extremes->rowCount() == 2 && rows == expected;
  })) << rows[0].join(' ').toStdString()
      << " / " << rows[1].join(' ').toStdString();

  // Clear forgets the extremes; what comes after marks them again.
  window->ClearClicked();
  EXPECT_FALSE(window->Samples().RangeOf(kId).Seen());
  ASSERT_TRUE(WaitForSamples(kId, 1));
  EXPECT_EQ(window->Samples().RangeOf(kId).min, 6000);
  MoveTo(6500);
  EXPECT_EQ(window->Samples().RangeOf(kId).min, 6000);
  EXPECT_EQ(window->Samples().RangeOf(kId).max, 6500);
}

TEST_F(ScopeTest, TheTimeAxisSpansTheChosenWindowAndPauseFreezesIt) {
  ScanAndFree();
  ASSERT_TRUE(WaitForSamples(kId, 10));
  for (int i = 0; i < window->span->count(); ++i) {
    window->span->setCurrentIndex(i);
    window->Tick();
    EXPECT_DOUBLE_EQ(window->TimeAxis()->max() - window->TimeAxis()->min(), kScopeSpans[i]);
  }
  window->PauseClicked();
  ASSERT_TRUE(window->Paused());
  const std::int64_t drawn = window->Redraws();
  const std::int64_t taken = window->Samples().RangeOf(kId).samples;
  const double stood = window->Samples().LatestSeconds();
  // Paused, the plot stands still while the samples keep coming (nothing is lost).
  ASSERT_TRUE(PumpUntil([&] { return window->Samples().RangeOf(kId).samples > taken + 20; }));
  EXPECT_EQ(window->Redraws(), drawn);
  // Another width while paused shows the same moment, not the samples that came since.
  window->span->setCurrentIndex(2);
  EXPECT_DOUBLE_EQ(window->TimeAxis()->max() - window->TimeAxis()->min(), 30);
  ASSERT_GT(window->Samples().LatestSeconds(), stood);
  const QList<QPointF> shown = window->SeriesOf(kId)->points();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_LE(shown.size(), taken);
  EXPECT_TRUE(std::all_of(shown.begin(), shown.end(),
                          [stood](const QPointF& p) { return p.x() <= stood; }));
  window->PauseClicked();
  EXPECT_FALSE(window->Paused());
  EXPECT_GT(window->Redraws(), drawn);
}

TEST_F(ScopeTest, FreeDeclinedSendsNothing) {
  window->ScanClicked();
  ASSERT_TRUE(PumpUntil([&] { return !window->FoundIds().empty(); }));
  window->SetTicked(kId, true);
  device->ClearLog();
  modal->AnswerMessageBox(mb::IDCANCEL);
  window->FreeClicked();
  EXPECT_TRUE(window->SampledIds().empty());
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(device->Log().empty());
  EXPECT_FALSE(device->Motion().free);
}

TEST_F(ScopeTest, CsvExportHoldsEverySample) {
  ScanAndFree();
  MoveTo(5000);
  MoveTo(9000);
  modal->AnswerMessageBox(mb::IDNO);  // the joints stay limp
  window->FreeClicked();              // stop
  ASSERT_TRUE(window->SampledIds().empty());
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  window->Tick();
  const QString path = Folder() + "/positions.csv";
  modal->AnswerFileDialog(FileDialogResult{true, path, 1});
  window->ExportCsvClicked();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  const auto& rows = window->Samples().Rows();
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(rows.size()) + 1);
  EXPECT_EQ(lines[0], QStringLiteral("seconds,id,position"));
  bool saw_5000 = false, saw_9000 = false;
  double previous = -1;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList fields = lines[i].split(',');
    ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
    const double seconds = fields[0].toDouble();
    EXPECT_GE(seconds, previous);
    previous = seconds;
    EXPECT_EQ(fields[1].toInt(), kId);
    EXPECT_EQ(fields[2].toInt(), rows[static_cast<std::size_t>(i - 1)].position);
    saw_5000 = saw_5000 || fields[2].toInt() == 5000;
    saw_9000 = saw_9000 || fields[2].toInt() == 9000;
  }
  EXPECT_TRUE(saw_5000 && saw_9000);

  // A file that cannot be written is said so, and leaves nothing behind.
  const QString nowhere = Folder() + "/missing/positions.csv";
  modal->AnswerFileDialog(FileDialogResult{true, nowhere, 1});
  modal->AnswerMessageBox(mb::IDOK);
  window->ExportCsvClicked();
  EXPECT_TRUE(modal->Interactions().back().message_box.text.contains("not written"));
  EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(ScopeTest, CapturePngSavesThePlot) {
  ScanAndFree();
  MoveTo(8000);
  const QString path = Folder() + "/plot.png";
  modal->AnswerFileDialog(FileDialogResult{true, path, 1});
  window->CaptureClicked();
  QImage image(path);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), window->chart_view->grab().size());
}

// The dialog's cell texts, row by row.
std::vector<QStringList> TableOf(QDialog& dialog) {
  auto* table = static_cast<TeachDialog&>(dialog).table;
  std::vector<QStringList> rows;
  for (int r = 0; r < table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) {
      cells << table->item(r, c)->text();
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(ScopeTest, TeachLimitsWritesWhatTheTableShows) {
  ScanAndFree();
  for (std::int32_t position : {4200, 10800, 7500}) {
    MoveTo(position);
  }
  std::vector<QStringList> shown;
  modal->AnswerDialog([&](QDialog& dialog) {
    shown = TableOf(dialog);
    EXPECT_TRUE(static_cast<TeachDialog&>(dialog).write->isEnabled());
    dialog.accept();
  });
  modal->AnswerMessageBox(mb::IDOK);
  window->TeachClicked();
  ASSERT_TRUE(PumpUntil([&] { return !window->LastTeach().empty(); }))
      << window->StatusText().toStdString();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].mid(0, 5),
            (QStringList{"4", "4200", "10800", "3500 -> 4300", "11500 -> 10700"}));
  const BlockLimits stored = LimitsOf(device->Block());
  EXPECT_EQ(stored.lwlim, 4300);
  EXPECT_EQ(stored.uplim, 10700);
  ASSERT_EQ(window->LastTeach().size(), 1u);
  EXPECT_EQ(window->LastTeach()[0].status, LimitWriteStatus::kVerified);
  EXPECT_EQ(QDir(SnapshotFolder()).entryList(QDir::Files).size(), 1);
  EXPECT_TRUE(modal->Interactions().back().message_box.text.contains("written and verified"));
  // The joint was still watched through the write.
  EXPECT_EQ(window->SampledIds(), std::vector<std::int32_t>{kId});
}

TEST_F(ScopeTest, TeachLimitsRefusesWhatTheRulesRefuseAndWritesNothing) {
  struct Case {
    std::vector<std::int32_t> moves;
    QString note;
  };
  const Case cases[] = {
      {{7000, 7400}, "narrower"},         // too small a range
      {{4200, 10800, 10750}, "outside"},  // left against an end stop
  };
  ScanAndFree();
  const ParameterBlock before = device->Block();
  for (const Case& c : cases) {
    window->ClearClicked();
    for (std::int32_t position : c.moves) {
      MoveTo(position);
    }
    std::vector<QStringList> shown;
    bool writable = true;
    modal->AnswerDialog([&](QDialog& dialog) {
      shown = TableOf(dialog);
      writable = static_cast<TeachDialog&>(dialog).write->isEnabled();
      dialog.reject();
    });
    window->TeachClicked();
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    EXPECT_FALSE(writable) << c.note.toStdString();
    EXPECT_TRUE(shown[0][5].contains(c.note)) << shown[0][5].toStdString();
    EXPECT_EQ(device->Block(), before);
  }
  EXPECT_FALSE(QDir(SnapshotFolder()).exists() &&
               !QDir(SnapshotFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(ScopeTest, ClosingSaysTheJointsStayLimpAndSendsNothingMore) {
  window->show();
  ScanAndFree();
  ASSERT_TRUE(WaitForSamples(kId, 5));
  modal->AnswerMessageBox(mb::IDCANCEL);
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->SampledIds().empty());
  modal->AnswerMessageBox(mb::IDNO);  // close without holding
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(modal->Interactions().back().message_box.text.contains("stay limp"));
  const std::size_t sent = device->Log().size();
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(device->Log().size(), sent);
  EXPECT_TRUE(device->Motion().free);
}

TEST_F(ScopeTest, ALineThatGoesStopsSamplingAndSaysSo) {
  ScanAndFree();
  ASSERT_TRUE(WaitForSamples(kId, 5));
  device->InjectFault(Fault(FaultKind::kHangup));
  ASSERT_TRUE(PumpUntil([&] { return window->StatusText().contains("has gone"); }))
      << window->StatusText().toStdString();
  EXPECT_TRUE(window->SampledIds().empty());
  EXPECT_EQ(window->Worker(), nullptr);
  EXPECT_TRUE(window->scan->isEnabled());
  // What was sampled before stays, for the export.
  EXPECT_GE(window->Samples().RangeOf(kId).samples, 5);
}

TEST_F(ScopeTest, APortThatLeadsNowhereIsNamed) {
  struct Case {
    QString port;
    QString says;
  };
  const Case cases[] = {
      {"", "No port given"},
      {"COM77", "COM77"},
      {"/nonexistent/ttyUSB9", "cannot be opened"},
  };
  for (const Case& c : cases) {
    window->port->setEditText(c.port);
    window->ScanClicked();
    ASSERT_TRUE(PumpUntil([&] { return window->StatusText().contains(c.says); }))
        << c.port.toStdString() << ": " << window->StatusText().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return window->Worker() == nullptr; }));
    EXPECT_TRUE(window->scan->isEnabled());
  }
}

TEST_F(ScopeTest, CaptionsAreNeverCut) {
  window->show();
  ScanAndFree();  // the buttons as they read while sampling
  ASSERT_TRUE(WaitForSamples(kId, 2));
  window->Tick();
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->wordWrap()) {
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
  }
}

// The bus thread held inside an exchange (the device stops answering until released): the
// window goes on drawing and taking clicks all the while.
class HeldBusTest : public ScopeTest {
 protected:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  void SetUp() override {
    device_options.on_frame = [gate = gate](const FrameLogEntry&) {
      std::unique_lock<std::mutex> lock(gate->mutex);
      if (gate->armed) {
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return !gate->armed; });
      }
    };
    ScopeTest::SetUp();
  }
  void TearDown() override {
    Release();
    ScopeTest::TearDown();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->armed = false;
    gate->changed.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(gate->mutex);
    return gate->held && gate->armed;
  }
};

TEST_F(HeldBusTest, TheWindowNeverWaitsOnTheBus) {
  window->show();
  ScanAndFree();
  ASSERT_TRUE(WaitForSamples(kId, 5));
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->armed = true;
  }
  ASSERT_TRUE(PumpUntil([&] { return Held(); }));
  const std::int64_t drawn = window->Redraws();
  window->PauseClicked();
  EXPECT_TRUE(window->Paused());
  window->PauseClicked();
  window->span->setCurrentIndex(0);
  window->ClearClicked();
  EXPECT_FALSE(window->Samples().RangeOf(kId).Seen());
  ASSERT_TRUE(PumpUntil([&] { return window->Redraws() > drawn + 5; }));
  EXPECT_TRUE(Held()) << "the device answered meanwhile: the test proves nothing";
  Release();
  ASSERT_TRUE(WaitForSamples(kId, 5));
}

// Stop, Hold and closing each leave the joint holding where it was: free frame, then a position
// frame to what it read, and nothing limp after.
TEST_F(ScopeTest, StopHoldAndClosingMakeTheLimpJointHoldWhereItIs) {
  enum class Way { kStop, kHoldButton, kClose };
  for (const Way way : {Way::kStop, Way::kHoldButton, Way::kClose}) {
    SCOPED_TRACE(static_cast<int>(way));
    window->show();
    if (way == Way::kStop) {
      ScanAndFree();
    } else {  // the same line, FREE again
      modal->AnswerMessageBox(mb::IDOK);
      window->FreeClicked();
      ASSERT_FALSE(window->SampledIds().empty());
    }
    // A new place each round: MoveTo waits for the window to see it.
    const std::int32_t at = 6100 + 900 * static_cast<std::int32_t>(way);
    MoveTo(at);
    ASSERT_TRUE(device->Motion().free);
    ASSERT_EQ(window->LimpIds(), std::vector<std::int32_t>{kId});
    device->ClearLog();
    switch (way) {
      case Way::kStop:
        modal->AnswerMessageBox(mb::IDYES);
        window->FreeClicked();
        EXPECT_EQ(modal->Interactions().back().message_box.flags & mb::kButtonMask, mb::kYesNo);
        break;
      case Way::kHoldButton:
        window->HoldClicked();  // sampling stops, no question
        break;
      case Way::kClose:
        modal->AnswerMessageBox(mb::IDYES);
        EXPECT_FALSE(window->close());  // it closes once the joint answered
        EXPECT_TRUE(modal->Interactions().back().message_box.text.contains("Hold them"));
        break;
    }
    ASSERT_TRUE(PumpUntil([&] { return window->LimpIds().empty(); }))
        << window->StatusText().toStdString();
    EXPECT_TRUE(window->SampledIds().empty());
    EXPECT_FALSE(device->Motion().free);
    EXPECT_NEAR(device->Motion().target, at, 10);
    std::vector<FrameKind> kinds;
    for (const FrameLogEntry& e : device->Log()) {
      const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
      if (kind && (*kind == FrameKind::kFree || *kind == FrameKind::kPosition)) {
        kinds.push_back(*kind);
      }
    }
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], FrameKind::kFree);
    EXPECT_EQ(kinds.back(), FrameKind::kPosition);
    EXPECT_TRUE(window->StatusText().contains("hold where they are"))
        << window->StatusText().toStdString();
    if (way == Way::kClose) {
      // Closed without a second question: no joint is limp now.
      EXPECT_TRUE(PumpUntil([&] { return !window->isVisible(); }));
    }
  }
}

}  // namespace
}  // namespace tunedeck::testing
