#pragma once
// The scope window: a port, the IDs a scan found, and the positions of the ticked ones plotted
// live while they are limp, with their extremes, CSV export, a picture of the plot and the
// limits taught from what was seen.
//
// The bus lives on a BusWorker thread; every handler here only posts to it and returns, and
// the results come back as queued calls. The plot is redrawn by a timer, at most 30 times a
// second, from the samples gathered since the last tick.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device/scan.h"
#include "core/device/traffic_trace.h"
#include "core/teach/limit_write.h"
#include "scope/bus_worker.h"
#include "scope/sample_store.h"
#include "scope/teach_dialog.h"

class QCheckBox;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTimer;
class QValueAxis;

namespace tunedeck {

struct ScopeOptions {
  QString port;   // preselected; empty: the first serial device present
  QString trace;  // traffic trace file, empty for none
  // Where COMn leads; empty: the settings file every program of the installation reads.
  std::string settings_file;
};

// The plot's time spans, in seconds.
inline constexpr int kScopeSpans[] = {5, 10, 30, 60};
// The plot is redrawn at most this often.
inline constexpr int kScopeFramesPerSecond = 30;

class ScopeWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ScopeWindow(ScopeOptions options = {}, QWidget* parent = nullptr);
  ~ScopeWindow() override;

  // The controls, for the tests as for the layout.
  QComboBox* port;
  QPushButton* scan;
  QListWidget* ids;
  QPushButton* free;
  QPushButton* hold;
  QTableWidget* extremes;  // ID | MIN | POS | MAX
  QChartView* chart_view;
  QComboBox* span;
  QPushButton* pause;
  QPushButton* clear;
  QPushButton* export_csv;
  QPushButton* capture;
  QPushButton* teach;
  QPushButton* poses;
  QLabel* status;

  // The text of the status line.
  QString StatusText() const;
  const SampleStore& Samples() const { return store_; }
  // The bus thread of the port last scanned (nullptr before the first scan).
  BusWorker* Worker() const { return worker_.get(); }
  // The IDs being sampled (empty while stopped).
  const std::vector<std::int32_t>& SampledIds() const { return sampled_; }
  bool Paused() const { return paused_; }
  // How many times the plot has been drawn.
  std::int64_t Redraws() const { return redraws_; }
  // The plot's line for `id`, and its MIN and MAX marks; nullptr when it has none.
  QLineSeries* SeriesOf(std::int32_t id) const;
  QLineSeries* MinMarkOf(std::int32_t id) const;
  QLineSeries* MaxMarkOf(std::int32_t id) const;
  QValueAxis* TimeAxis() const { return time_axis_; }
  QValueAxis* PositionAxis() const { return position_axis_; }
  // The IDs the last scan found, and the ticked ones.
  std::vector<std::int32_t> FoundIds() const;
  std::vector<std::int32_t> TickedIds() const;
  void SetTicked(std::int32_t id, bool ticked);

  // The handlers, as the buttons call them.
  void ScanClicked();
  void FreeClicked();
  // Hold: sampling stops and the ticked joints hold where they are (a free frame reads each
  // position, a position frame to it follows), on the bus thread.
  void HoldClicked();
  // The joints FREE made limp that no hold has stiffened since.
  const std::vector<std::int32_t>& LimpIds() const { return limp_; }
  void PauseClicked();
  void ClearClicked();
  void ExportCsvClicked();
  void CaptureClicked();
  // Teach limits: the blocks of the IDs with positions are read, the proposals shown for one
  // confirmation, then written (snapshot, write, read back, compare) and each ID's result shown.
  void TeachClicked();
  // Poses: sampling stops, and the poses dialog works with the ticked joints.
  void PosesClicked();
  // The results of the last Teach limits write, per ID.
  const std::vector<LimitWriteResult>& LastTeach() const { return last_teach_; }
  // Takes the samples gathered by the bus thread and, unless paused, redraws the plot: the
  // redraw timer's tick.
  void Tick();

 signals:
  // A scan has ended (found, or failed with the status saying why).
  void ScanFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Trace;  // per ID: the line and its marks
  void BuildControls();
  void Retranslate();
  void SetStatus(const QString& text);
  // What the joints are doing now, to follow a passing message: " Sampling: the joints are
  // limp." and the like (empty before FREE).
  QString StateNote() const;
  // The file the user chose to save to (`filter` as the file dialog takes it, `name` offered);
  // empty when the dialog was cancelled.
  QString ChooseSaveFile(const QString& filter, const QString& name);
  // The bus thread for the port chosen now: the one there is when the port is the same, else a
  // new one. Nullptr, with the status saying why, when the port leads nowhere.
  BusWorker* WorkerForPort();
  void ShowFound(const ScanResult& result);
  void StopSampling();
  // Holds `joints` on the bus thread; the window closes once they answered when `then_close`.
  void HoldJointsOf(std::vector<std::int32_t> joints, bool then_close = false);
  // After Stop: asks whether the limp joints should hold, and holds them on a yes.
  void OfferHold();
  QString LimpNames() const;  // "ID 4", "IDs 1, 4, 9"
  // The IDs Teach limits takes: those sampled (or ticked) with a position seen.
  std::vector<std::int32_t> TeachIds() const;
  void ConfirmTeach(const std::vector<TeachRow>& rows);
  void ShowTeachResults(const std::vector<LimitWriteResult>& results,
                        const std::vector<std::string>& snapshots,
                        const std::vector<std::string>& snapshot_errors);
  void UpdateButtons();
  void Redraw();
  Trace& TraceOf(std::int32_t id);
  // Runs `call` on this window's thread, unless the window has gone by then.
  void OnWindowThread(std::function<void()> call);
  // Takes the samples and misses the bus thread has gathered: into the store, and a status for
  // answers that could not be read.
  void TakeBusReports();

  ScopeOptions options_;
  std::unique_ptr<TrafficTrace> trace_;
  std::unique_ptr<BusWorker> worker_;
  std::uint64_t worker_generation_ = 0;  // counts the bus threads started
  std::vector<std::int32_t> sampled_;
  std::vector<std::int32_t> limp_;  // made limp by FREE, not held since
  bool busy_ = false;               // a scan or a write is under way on the bus thread
  bool paused_ = false;
  double paused_at_ = 0;
  std::chrono::steady_clock::time_point cleared_at_;  // the newest sample's time when paused
  bool went_limp_ = false;  // FREE was given at least once: the joints may be limp
  std::int64_t redraws_ = 0;
  std::vector<LimitWriteResult> last_teach_;
  SampleStore store_;
  std::map<std::int32_t, std::unique_ptr<Trace>> traces_;
  QChart* chart_;
  QValueAxis* time_axis_;
  QValueAxis* position_axis_;
  QTimer* redraw_timer_;
  QLabel* port_label_;
  QLabel* ids_label_;
  QLabel* span_label_;
};

}  // namespace tunedeck
