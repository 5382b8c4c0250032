/*
 * Builds the scope's window and ties together the controls, the bus thread that talks to the
 * servos, and the store of samples the plot is drawn from. A handler that needs the bus marks the
 * window busy and posts a job to the worker; the job hands its result back through OnWindowThread,
 * so widgets are touched on the window's thread alone. The redraw timer moves gathered samples
 * from the worker to the store and repaints. sampled_ holds the IDs being sampled now, limp_ those
 * made limp and not yet held again. A scan has to come first, since it creates the worker.
 */
#include "scope/scope_window.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/device/hold.h"
#include "core/device/id_list.h"
#include "core/device/port_argument.h"
#include "core/device/scan.h"
#include "core/device/sequences.h"
#include "core/doctor/port_list.h"
#include "core/history/snapshot_hook.h"
#include "core/ini/settings_location.h"
#include "core/teach/limit_proposal.h"
#include "scope/poses_dialog.h"
#include "ui/modal.h"

namespace tunedeck {

namespace {

constexpr std::chrono::microseconds kScanAnswerWait{20000};
// The position axis shows at least the whole range a limit may take.
constexpr double kPositionFloor = 3000;
constexpr double kPositionCeiling = 12000;
constexpr double kPositionTick = 1000;
// A line keeps at most this many points on the plot; more are folded into the lowest and
// highest of each stretch of time, so no peak is lost.
constexpr std::size_t kMaxPointsPerLine = 2000;

QString Caption() {
  return QStringLiteral("Tunedeck Scope");
}

std::string LocalPath(const QString& path) {
  return QDir::toNativeSeparators(path).toLocal8Bit().toStdString();
}

// Folds `points` (in time order) into at most about `limit` points: the lowest and highest of
// each stretch, in the order they came.
QList<QPointF> Fold(const QList<QPointF>& points, std::size_t limit) {
  if (static_cast<std::size_t>(points.size()) <= limit) {
    return points;
  }
  // Each stretch yields up to two points, hence half as many stretches as points; `limit` must be
  // at least 2 or the next line divides by zero. The stretch length is rounded up so the count
  // stays within the limit: 4500 points with a limit of 2000 give 1000 buckets and 5 points per
  // stretch, so 900 stretches and at most 1800 points.
  const std::size_t buckets = limit / 2;
  const std::size_t per = (points.size() + buckets - 1) / buckets;
  QList<QPointF> folded;
  folded.reserve(static_cast<qsizetype>(buckets * 2));
  for (std::size_t start = 0; start < static_cast<std::size_t>(points.size()); start += per) {
    const std::size_t end = std::min<std::size_t>(start + per, points.size());
    std::size_t low = start;
    std::size_t high = start;
    for (std::size_t i = start; i < end; ++i) {
      if (points[i].y() < points[low].y()) {
        low = i;
      }
      if (points[i].y() > points[high].y()) {
        high = i;
      }
    }
    // The smaller index goes first, so time still runs forward along the folded line. A stretch
    // whose points are all level has low == high and adds a single point.
    folded.append(points[std::min(low, high)]);
    if (low != high) {
      folded.append(points[std::max(low, high)]);
    }
  }
  return folded;
}

QString IdWords(const std::vector<std::int32_t>& ids) {
  return QString::fromStdString(IdWordsText(ids));
}

}  // namespace

// The three plot lines of one ID: the positions and the two dashed marks at its extremes. TraceOf
// creates them and adds them to the chart, which owns them; these pointers only borrow.
struct ScopeWindow::Trace {
  QLineSeries* line = nullptr;
  QLineSeries* min_mark = nullptr;
  QLineSeries* max_mark = nullptr;
};

ScopeWindow::ScopeWindow(ScopeOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  if (options_.settings_file.empty()) {
    options_.settings_file = SettingsFileLocation(ExecutableDirectory());
  }
  // Opened before any worker exists, because WorkerForPort hands each new worker a plain pointer
  // to the trace.
  if (!options_.trace.isEmpty()) {
    std::string error;
    trace_ = TrafficTrace::Open(LocalPath(options_.trace), error);
    if (!trace_) {
      // The window works without its trace; the user learns why there is none.
      std::cerr << "tunedeck-scope: no traffic trace: " << error << '\n';
    }
  }
  BuildControls();
  redraw_timer_ = new QTimer(this);
  // The division drops the fraction, so 1 ms is added to keep the rate from going over the one
  // asked for: 30 frames a second would give 33 + 1 = 34 ms.
  redraw_timer_->setInterval(1000 / kScopeFramesPerSecond + 1);
  connect(redraw_timer_, &QTimer::timeout, this, &ScopeWindow::Tick);
  redraw_timer_->start();
  // FREE and Pause were created without a caption; this call gives them their first text as well
  // as their state.
  UpdateButtons();
}

ScopeWindow::~ScopeWindow() {
  // Joins the bus thread before anything it reports to goes away; it sends nothing more.
  worker_.reset();
}

void ScopeWindow::BuildControls() {
  setWindowTitle(Caption());

  port_label_ = new QLabel(tr("Port"), this);
  port = new QComboBox(this);
  port->setEditable(true);
  port->setToolTip(tr("A device path, a /dev/serial/by-id name, or COMn as in the settings file"));
  for (const SerialPortInfo& info : ListSerialPorts()) {
    port->addItem(QString::fromStdString(info.path));
  }
  // The ports listed above leave the first one as the current text, which is the default. A port
  // given on the command line replaces that text, whether or not it is in the list.
  if (!options_.port.isEmpty()) {
    port->setEditText(options_.port);
  }
  port->setMinimumContentsLength(18);
  port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  scan = new QPushButton(tr("Scan"), this);

  ids_label_ = new QLabel(tr("IDs found"), this);
  ids = new QListWidget(this);
  ids->setMaximumWidth(160);
  free = new QPushButton(this);
  hold = new QPushButton(tr("Hold"), this);
  hold->setToolTip(tr("The ticked joints hold where they are now."));

  extremes = new QTableWidget(0, 4, this);
  extremes->setHorizontalHeaderLabels({tr("ID"), tr("MIN"), tr("POS"), tr("MAX")});
  extremes->verticalHeader()->hide();
  extremes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  extremes->setSelectionMode(QAbstractItemView::NoSelection);
  extremes->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

  chart_ = new QChart();
  chart_->setTitle(tr("Position"));
  chart_->legend()->setAlignment(Qt::AlignBottom);
  time_axis_ = new QValueAxis(chart_);
  time_axis_->setTitleText(tr("Time (s)"));
  time_axis_->setLabelFormat(QStringLiteral("%.0f"));
  position_axis_ = new QValueAxis(chart_);
  position_axis_->setTitleText(tr("position (units)"));
  // Ticks at whole thousands, whatever range the joints' extremes give the axis.
  position_axis_->setTickType(QValueAxis::TicksDynamic);
  position_axis_->setTickAnchor(0);
  position_axis_->setTickInterval(kPositionTick);
  position_axis_->setLabelFormat(QStringLiteral("%.0f"));
  position_axis_->setRange(kPositionFloor, kPositionCeiling);
  chart_->addAxis(time_axis_, Qt::AlignBottom);
  chart_->addAxis(position_axis_, Qt::AlignLeft);
  chart_view = new QChartView(chart_, this);
  chart_view->setRenderHint(QPainter::Antialiasing);
  chart_view->setMinimumSize(560, 360);

  span_label_ = new QLabel(tr("Window"), this);
  span = new QComboBox(this);
  // The number of seconds travels as the item's data, so Redraw reads the width from there and not
  // from the translated text.
  for (int seconds : kScopeSpans) {
    span->addItem(tr("%1 s").arg(seconds), seconds);
  }
  span->setCurrentIndex(1);
  time_axis_->setRange(0, span->currentData().toInt());
  pause = new QPushButton(this);
  clear = new QPushButton(tr("Clear"), this);
  export_csv = new QPushButton(tr("Export CSV..."), this);
  capture = new QPushButton(tr("Capture PNG..."), this);
  teach = new QPushButton(tr("Teach limits..."), this);
  poses = new QPushButton(tr("Poses..."), this);
  status = new QLabel(this);
  status->setWordWrap(true);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* top = new QHBoxLayout;
  top->addWidget(port_label_);
  top->addWidget(port, 1);
  top->addWidget(scan);

  auto* left = new QVBoxLayout;
  left->addWidget(ids_label_);
  left->addWidget(ids, 1);
  left->addWidget(free);
  left->addWidget(hold);

  auto* middle = new QHBoxLayout;
  middle->addLayout(left);
  middle->addWidget(chart_view, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(span_label_);
  bottom->addWidget(span);
  bottom->addWidget(pause);
  bottom->addWidget(clear);
  bottom->addStretch(1);
  bottom->addWidget(export_csv);
  bottom->addWidget(capture);
  bottom->addWidget(teach);
  bottom->addWidget(poses);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  // The table takes a share of the window's height, so a taller window shows more IDs.
  layout->addLayout(middle, 3);
  layout->addWidget(extremes, 1);
  layout->addLayout(bottom);
  layout->addWidget(status);

  // Connected only now that every control exists and has its first value: choosing the initial
  // span above therefore sets off no Redraw, and no handler can meet a control that is still
  // missing.
  connect(scan, &QPushButton::clicked, this, &ScopeWindow::ScanClicked);
  connect(free, &QPushButton::clicked, this, &ScopeWindow::FreeClicked);
  connect(hold, &QPushButton::clicked, this, &ScopeWindow::HoldClicked);
  connect(pause, &QPushButton::clicked, this, &ScopeWindow::PauseClicked);
  connect(clear, &QPushButton::clicked, this, &ScopeWindow::ClearClicked);
  connect(export_csv, &QPushButton::clicked, this, &ScopeWindow::ExportCsvClicked);
  connect(capture, &QPushButton::clicked, this, &ScopeWindow::CaptureClicked);
  connect(teach, &QPushButton::clicked, this, &ScopeWindow::TeachClicked);
  connect(poses, &QPushButton::clicked, this, &ScopeWindow::PosesClicked);
  connect(ids, &QListWidget::itemChanged, this, [this] { UpdateButtons(); });
  connect(span, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });

  SetStatus(tr("Choose the port and press Scan."));
}

QString ScopeWindow::StatusText() const {
  return status->text();
}

void ScopeWindow::SetStatus(const QString& text) {
  status->setText(text);
}

// The way back from the bus thread: `call` is queued and runs later, in the window's event loop.
// By then the job that posted it may be over, so `call` has to own copies of the results it uses,
// not references to the job's locals.
void ScopeWindow::OnWindowThread(std::function<void()> call) {
  // Posted events die with the window, so a call that comes after it has gone never runs.
  // What the samples taken before a job said is shown first, so the job's own verdict is the
  // status that stays, not a sample's note the next tick would put over it.
  QMetaObject::invokeMethod(
      this,
      [this, call = std::move(call)] {
        TakeBusReports();
        call();
      },
      Qt::QueuedConnection);
}

// Gives the worker for the port in the box, or null after putting the reason in the status. A
// worker already on the same resolved path is kept, so scanning twice does not reopen the port,
// and another spelling of the same device that resolves to that path counts as the same. The
// pointer is borrowed: it is good until worker_ is reset.
BusWorker* ScopeWindow::WorkerForPort() {
  const std::string given = port->currentText().trimmed().toStdString();
  if (given.empty()) {
    SetStatus(tr("No port given: type a device path, a by-id name or COMn."));
    return nullptr;
  }
  PortArgumentContext where;
  where.settings_file = options_.settings_file;
  std::string error;
  const std::optional<std::string> path = ResolvePortArgument(given, where, error);
  if (!path) {
    SetStatus(QString::fromStdString(error));
    return nullptr;
  }
  if (worker_ && worker_->PortPath() == *path) {
    return worker_.get();
  }
  // The old bus thread is joined before the next one is made, so two workers of this window do not
  // run at once.
  worker_.reset();
  BusWorker::Callbacks callbacks;
  // A report from a bus thread the window has already let go of changes nothing.
  const std::uint64_t generation = ++worker_generation_;
  // Both callbacks only queue their work. Resetting worker_ joins the bus thread, which that
  // thread cannot do to itself, so the reset has to happen on the window's thread. The generation
  // covers the delay in between: if worker 1 reports a failure but worker 2 has been made before
  // the report is handled, 1 no longer equals worker_generation_ and the new worker is left alone.
  callbacks.opened = [this, generation](const std::string& failure) {
    if (failure.empty()) {
      return;
    }
    OnWindowThread([this, generation, failure] {
      if (generation != worker_generation_) {
        return;
      }
      worker_.reset();
      // A scan may have set this for the worker that is now gone; left set, it would keep Scan and
      // the port box disabled.
      busy_ = false;
      SetStatus(tr("The port cannot be opened: %1").arg(QString::fromStdString(failure)));
      UpdateButtons();
    });
  };
  callbacks.lost = [this, generation] {
    OnWindowThread([this, generation] {
      if (generation != worker_generation_) {
        return;
      }
      // Only the sampling ends here; limp_ and went_limp_ stay as they are, because losing the
      // line gives no joint its torque back. With worker_ gone, closeEvent can then only inform
      // the user, not offer to hold.
      sampled_.clear();
      SetStatus(
          tr("The port's line has gone (adapter unplugged?). Sampling stopped; press "
             "Scan to open it again."));
      worker_.reset();
      busy_ = false;
      UpdateButtons();
    });
  };
  worker_ = std::make_unique<BusWorker>(*path, trace_.get(), std::move(callbacks));
  return worker_.get();
}

// Opens the port if needed and looks for devices. It does nothing during another job or while
// joints are sampled, the same conditions under which UpdateButtons disables the button.
void ScopeWindow::ScanClicked() {
  if (busy_ || !sampled_.empty()) {
    return;
  }
  BusWorker* worker = WorkerForPort();
  if (!worker) {
    return;
  }
  busy_ = true;
  SetStatus(tr("Scanning %1 ...").arg(QString::fromStdString(worker->PortPath())));
  UpdateButtons();
  // The job may use the plain `worker` pointer: it runs on that worker's own thread, which is
  // joined before the worker is destroyed. The result is copied into the queued call, which
  // releases busy_ and emits ScanFinished once the list is filled.
  worker->Post([this, worker](DeviceBus& bus) {
    ScanOptions options;
    // A desktop may be busy while it scans: a servo taken for absent is worse than the 0.6 s
    // this wait costs at most over all 32 IDs.
    options.answer_wait = std::max<std::chrono::microseconds>(
        kScanAnswerWait, DefaultAnswerWait(bus, worker->PortPath()));
    options.stopped = [worker] { return worker->Stopping(); };
    const ScanResult result = ScanBus(bus, options);
    OnWindowThread([this, result] {
      busy_ = false;
      ShowFound(result);
      UpdateButtons();
      emit ScanFinished();
    });
  });
}

// Rebuilds the ID list from a scan and says in the status how it went. Devices found before a line
// problem are still listed.
void ScopeWindow::ShowFound(const ScanResult& result) {
  // Read before the list is cleared, so an ID ticked earlier and found again keeps its tick.
  const std::vector<std::int32_t> ticked = TickedIds();
  const QString port_path = QString::fromStdString(worker_ ? worker_->PortPath() : std::string());
  ids->clear();
  for (const ScanFinding& finding : result.found) {
    auto* item = new QListWidgetItem(ids);
    item->setData(Qt::UserRole, finding.id);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    if (finding.shared) {
      // Two devices on one ID answer each frame at once: their positions cannot be told apart.
      item->setText(tr("ID %1 (two devices?)").arg(finding.id));
      item->setToolTip(QString::fromStdString(finding.why + "\n" + SharedIdAdvice(finding.id)));
    } else {
      item->setText(tr("ID %1").arg(finding.id));
    }
    const bool was = std::find(ticked.begin(), ticked.end(), finding.id) != ticked.end();
    // A lone device is ticked at once, as there is nothing to choose between. With several, only
    // the earlier ticks come back: with 1 and 3 ticked before and 1, 2 and 3 found now, 2 stays
    // unticked.
    item->setCheckState(was || result.found.size() == 1 ? Qt::Checked : Qt::Unchecked);
  }
  // Tested before the empty case: a scan that broke off may also have found nothing, and that does
  // not show that no device is connected.
  if (result.line_problem) {
    SetStatus(tr("The scan stopped at ID %1 on %2: %3. Run \"tunedeck-cli doctor\" to find out "
                 "why.")
                  .arg(result.failed_id)
                  .arg(port_path, QString::fromUtf8(FindingCodeName(*result.line_problem))));
  } else if (result.found.empty()) {
    SetStatus(tr("No device answered on %1. %2")
                  .arg(port_path, QString::fromStdString(EmptyBusAdvice())));
  } else {
    const int n = static_cast<int>(result.found.size());
    SetStatus(n == 1 ? tr("1 device found. Tick the joint to watch and press FREE.")
                     : tr("%1 devices found. Tick the joints to watch and press FREE.").arg(n));
  }
}

std::vector<std::int32_t> ScopeWindow::FoundIds() const {
  std::vector<std::int32_t> found;
  for (int row = 0; row < ids->count(); ++row) {
    found.push_back(ids->item(row)->data(Qt::UserRole).toInt());
  }
  return found;
}

std::vector<std::int32_t> ScopeWindow::TickedIds() const {
  std::vector<std::int32_t> ticked;
  for (int row = 0; row < ids->count(); ++row) {
    if (ids->item(row)->checkState() == Qt::Checked) {
      ticked.push_back(ids->item(row)->data(Qt::UserRole).toInt());
    }
  }
  return ticked;
}

// An ID that is not in the list is ignored. A changed tick raises itemChanged, which brings the
// buttons up to date.
void ScopeWindow::SetTicked(std::int32_t id, bool ticked) {
  for (int row = 0; row < ids->count(); ++row) {
    if (ids->item(row)->data(Qt::UserRole).toInt() == id) {
      ids->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
  }
}

// One button with two roles. While sampling it is Stop: it ends the sampling and offers to hold
// the joints. Otherwise it is FREE: after the warning is accepted, the ticked joints are recorded
// as limp and sampling starts.
void ScopeWindow::FreeClicked() {
  if (!sampled_.empty()) {
    StopSampling();
    OfferHold();
    return;
  }
  const std::vector<std::int32_t> ticked = TickedIds();
  if (ticked.empty() || !worker_ || busy_) {
    return;
  }
  const int answer = Modal().MessageBox(
      this,
      tr("The joints with %1 go limp: their torque is off and they no longer hold their load. "
         "Support the robot so nothing falls, then move each joint by hand through its range.")
          .arg(IdWords(ticked)),
      Caption(), mb::kOkCancel | mb::kIconExclamation);
  if (answer != mb::IDOK) {
    return;
  }
  went_limp_ = true;
  // limp_ collects joints over several rounds and holds each ID once: with 1 and 2 still limp from
  // before and 2 and 3 ticked now, it becomes 1, 2, 3. Replacing it with the ticked IDs would drop
  // joint 1 from the later offers to hold.
  for (std::int32_t id : ticked) {
    if (std::find(limp_.begin(), limp_.end(), id) == limp_.end()) {
      limp_.push_back(id);
    }
  }
  sampled_ = ticked;
  // The lines are made now, before the first sample, so every sampled joint has its place in the
  // chart and the legend from the start.
  for (std::int32_t id : sampled_) {
    TraceOf(id);
  }
  worker_->Sample(sampled_);
  SetStatus(tr("Sampling %1: the joints are limp.").arg(IdWords(ticked)));
  UpdateButtons();
}

// Ends the sampling and leaves limp_ alone, since stopping does not switch any torque on. Callers
// that go on to hold or pose the joints call this first; the empty list tells the worker to sample
// nothing.
void ScopeWindow::StopSampling() {
  sampled_.clear();
  if (worker_) {
    worker_->Sample({});
  }
  SetStatus(tr("Sampling stopped. The joints stay limp until they are given a position."));
  UpdateButtons();
}

void ScopeWindow::HoldClicked() {
  const std::vector<std::int32_t> ticked = TickedIds();
  if (ticked.empty() || !worker_ || busy_) {
    return;
  }
  if (!sampled_.empty()) {
    StopSampling();  // each sample's free frame would make them limp again
  }
  HoldJointsOf(ticked);
}

QString ScopeWindow::LimpNames() const {
  return IdWords(limp_);
}

// Offers to hold everything in limp_, which may be more than was sampled last. It asks nothing
// when no joint is limp or when the bus could not take the job.
void ScopeWindow::OfferHold() {
  if (limp_.empty() || !worker_ || busy_) {
    return;
  }
  if (Modal().MessageBox(this,
                         tr("Sampling stopped. Hold the joints with %1 where they are now? "
                            "With No they stay limp.")
                             .arg(LimpNames()),
                         Caption(), mb::kYesNo | mb::kIconQuestion) == mb::IDYES) {
    HoldJointsOf(limp_);
  }
}

// Holds `joints` on the bus thread and takes each one that reports held out of limp_. The caller
// has made sure that worker_ exists and that sampling is stopped. `joints` is taken by value
// because callers pass limp_ itself, which the result handler below changes.
void ScopeWindow::HoldJointsOf(std::vector<std::int32_t> joints, bool then_close) {
  busy_ = true;
  SetStatus(tr("Holding the joints ..."));
  UpdateButtons();
  worker_->Post([this, joints, then_close](DeviceBus& bus) {
    const std::vector<HeldJoint> held = HoldJoints(bus, joints);
    OnWindowThread([this, held, then_close] {
      busy_ = false;
      std::vector<std::int32_t> silent;
      std::vector<std::int32_t> unsound;
      for (const HeldJoint& j : held) {
        // Only a confirmed hold removes a joint: with 1, 2 and 5 limp and a hold asked for 1 and
        // 2, a silent 2 leaves 2 and 5 in limp_, and went_limp_ stays true. The two kinds of
        // failure are kept apart because the user is told different things about them.
        if (j.held) {
          limp_.erase(std::remove(limp_.begin(), limp_.end(), j.id), limp_.end());
        } else if (j.read == PositionReadResult::kUnsound) {
          unsound.push_back(j.id);
        } else {
          silent.push_back(j.id);
        }
      }
      went_limp_ = !limp_.empty();
      QStringList problems;
      if (!unsound.empty()) {
        // No position frame went to it: a garbled reading taken as its position would move it.
        problems << tr("%1: its position could not be read soundly (noise on the line?); "
                       "nothing was sent to it, and it may be limp.")
                        .arg(IdWords(unsound));
      }
      if (!silent.empty()) {
        problems << tr("%1 did not answer: it may still be limp.").arg(IdWords(silent));
      }
      SetStatus(problems.isEmpty() ? tr("The joints hold where they are.")
                                   : problems.join(QLatin1Char(' ')));
      const bool failed = !problems.isEmpty();
      UpdateButtons();
      // Closing goes through closeEvent again. When all of limp_ was held, it is empty and
      // went_limp_ is false, so no second question comes up. After a failure the window stays open
      // with the problem in its status.
      if (then_close && !failed) {
        close();
      }
    });
  });
}

// Only the picture stops; samples keep going into the store. The pause time is noted on both
// changes, but Redraw looks at it only while paused_ is set.
void ScopeWindow::PauseClicked() {
  paused_ = !paused_;
  paused_at_ = store_.LatestSeconds();
  if (!sampled_.empty()) {
    // The status says what is going on now: the picture held, or the plot following again.
    SetStatus(StateNote().trimmed());
  }
  if (!paused_) {
    Redraw();
  }
  UpdateButtons();
}

void ScopeWindow::ClearClicked() {
  // Samples asked for before the clear are dropped, also those still on their way.
  cleared_at_ = std::chrono::steady_clock::now();
  // What the worker has already gathered is fetched and thrown away. Samples that arrive later but
  // were taken before the clear are stopped by the comparison with cleared_at_ in TakeBusReports.
  if (worker_) {
    worker_->TakeSamples();
  }
  store_.Clear();
  // The old pause time belongs to a clock the clear has restarted; kept, it would let a paused
  // plot run on to that time with the new samples.
  paused_at_ = 0;
  Redraw();
  UpdateButtons();
}

// An empty string means the user cancelled; callers then leave without a message.
QString ScopeWindow::ChooseSaveFile(const QString& filter, const QString& name) {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.filter = filter;
  request.file_name = name;
  request.file_must_exist = false;
  const FileDialogResult chosen = Modal().FileDialog(this, request);
  return chosen.accepted ? chosen.file_name : QString();
}

// Writes the whole store, not just the stretch in view. A paused plot does not limit it either:
// samples taken since the pause are in the file too.
void ScopeWindow::ExportCsvClicked() {
  const QString file_name =
      ChooseSaveFile(tr("CSV files") + QStringLiteral("|*.csv"), QStringLiteral("positions.csv"));
  if (file_name.isEmpty()) {
    return;
  }
  Tick();  // what has arrived up to now goes in too
  std::string error;
  if (!store_.WriteCsv(LocalPath(file_name), error)) {
    Modal().MessageBox(this,
                       tr("The CSV file was not written: %1").arg(QString::fromStdString(error)),
                       Caption(), mb::kOk | mb::kIconHand);
    return;
  }
  const int rows = static_cast<int>(store_.Rows().size());
  SetStatus((rows == 1 ? tr("1 sample written to %1.").arg(file_name)
                       : tr("%1 samples written to %2.").arg(rows).arg(file_name)) +
            StateNote());
}

void ScopeWindow::CaptureClicked() {
  const QString file_name = ChooseSaveFile(tr("PNG pictures") + QStringLiteral("|*.png"),
                                           QStringLiteral("positions.png"));
  if (file_name.isEmpty()) {
    return;
  }
  // A paused plot is saved as it stands; a running one is first redrawn from the store.
  if (!paused_) {
    Redraw();
  }
  if (!chart_view->grab().save(file_name, "PNG")) {
    Modal().MessageBox(this, tr("The picture was not saved to %1.").arg(file_name), Caption(),
                       mb::kOk | mb::kIconHand);
    return;
  }
  SetStatus(tr("Plot saved to %1.").arg(file_name) + StateNote());
}

// Teaching runs in three steps, alternating between the threads. Here the limits are proposed from
// the observed ranges and the present blocks are read on the bus thread; ConfirmTeach then shows
// both and, if accepted, posts the writing; ShowTeachResults reports what came of it.
void ScopeWindow::TeachClicked() {
  if (busy_ || !worker_) {
    return;
  }
  Tick();  // the present position is the newest one
  std::vector<LimitProposal> proposals;
  for (std::int32_t id : TeachIds()) {
    proposals.push_back(ProposeLimits(id, store_.RangeOf(id)));
  }
  if (proposals.empty()) {
    return;
  }
  busy_ = true;
  SetStatus(tr("Reading the blocks to teach ..."));
  UpdateButtons();
  worker_->Post([this, proposals](DeviceBus& bus) {
    std::vector<TeachRow> rows;
    for (const LimitProposal& proposal : proposals) {
      // The block shown, and later written from, is one two reads agreed on.
      SoundBlockRead read = ReadSoundBlock(bus, IndexForId(proposal.id));
      if (read.result == BlockReadResult::kNoAnswer) {
        read = ReadSoundBlock(bus, IndexForId(proposal.id));  // absent only after a second ask
      }
      // A block that could not be read still gives a row, with no block and the reason in its read
      // result, so no proposed ID drops out of the dialog unnoticed.
      TeachRow row{proposal, std::nullopt, read.result};
      if (read.Ok()) {
        row.block = read.block;
      }
      rows.push_back(row);
    }
    OnWindowThread([this, rows] {
      busy_ = false;
      ConfirmTeach(rows);
      UpdateButtons();
    });
  });
}

// The joints that can be taught now: those being sampled or, when sampling is over, the ticked
// ones. An ID without a confirmed sample since the last clear is left out, because it has no range
// to propose limits from. UpdateButtons uses the same list, so the button is enabled only when
// there is something to teach.
std::vector<std::int32_t> ScopeWindow::TeachIds() const {
  std::vector<std::int32_t> taught;
  for (std::int32_t id : sampled_.empty() ? TickedIds() : sampled_) {
    if (store_.RangeOf(id).Seen()) {
      taught.push_back(id);
    }
  }
  return taught;
}

void ScopeWindow::ConfirmTeach(const std::vector<TeachRow>& rows) {
  TeachDialog dialog(rows, this);
  if (Modal().ExecDialog(dialog) != QDialog::Accepted) {
    SetStatus(tr("Teach limits cancelled: nothing was written."));
    return;
  }
  // The dialog runs its own event loop, so a report that the port was lost can be handled while it
  // is open and take the worker away.
  if (!worker_) {
    SetStatus(tr("The port was closed: nothing was written."));
    return;
  }
  busy_ = true;
  SetStatus(tr("Writing the limits ..."));
  UpdateButtons();
  worker_->Post([this, rows](DeviceBus& bus) {
    std::vector<std::string> snapshots;
    std::vector<std::string> snapshot_errors;
    SnapshotHookOptions options;
    options.refuse_on_failure = true;  // nothing replaced without its copy
    // Both handlers refer to locals of this job. That holds because the hook is used only by the
    // writes below, before the job ends; the filled lists are then copied into the queued call.
    options.on_saved = [&](const std::string& path) { snapshots.push_back(path); };
    options.on_failure = [&](const std::string& error) { snapshot_errors.push_back(error); };
    const BlockWriteHook hook = MakeSnapshotHook(options);
    std::vector<LimitWriteResult> results;
    for (const TeachRow& row : rows) {
      // A row that may not be written gets a result as well, so the total counts every row shown:
      // with three rows and one refused, at best "2 of 3" is reported.
      if (!row.Writable()) {
        LimitWriteResult refused;
        refused.id = row.proposal.id;
        refused.status = LimitWriteStatus::kNotTaught;
        results.push_back(refused);
        continue;
      }
      results.push_back(WriteLimits(bus, row.proposal, hook, row.block));
    }
    OnWindowThread([this, results, snapshots, snapshot_errors] {
      busy_ = false;
      ShowTeachResults(results, snapshots, snapshot_errors);
      UpdateButtons();
    });
  });
}

void ScopeWindow::ShowTeachResults(const std::vector<LimitWriteResult>& results,
                                   const std::vector<std::string>& snapshots,
                                   const std::vector<std::string>& snapshot_errors) {
  QStringList lines;
  int verified = 0;
  for (const LimitWriteResult& r : results) {
    switch (r.status) {
      case LimitWriteStatus::kVerified:
        ++verified;
        lines << tr("ID %1: LIM_R (lower) %2 -> %3, LIM_L (upper) %4 -> %5, written and verified.")
                     .arg(r.id)
                     .arg(r.before.lwlim)
                     .arg(r.after.lwlim)
                     .arg(r.before.uplim)
                     .arg(r.after.uplim);
        break;
      case LimitWriteStatus::kNotTaught:
        lines << tr("ID %1: refused, nothing written.").arg(r.id);
        break;
      // Whatever the status, anything short of verified is listed as not written as shown,
      // together with its message.
      default:
        lines << tr("ID %1: NOT written as shown: %2")
                     .arg(r.id)
                     .arg(QString::fromStdString(r.message));
        break;
    }
  }
  for (const std::string& path : snapshots) {
    lines << tr("The block replaced is kept in %1.").arg(QString::fromStdString(path));
  }
  for (const std::string& error : snapshot_errors) {
    lines << tr("No snapshot: %1").arg(QString::fromStdString(error));
  }
  // One row that is not verified is enough to turn the information icon into a warning.
  const bool all = verified == static_cast<int>(results.size());
  SetStatus(tr("Teach limits: %1 of %2 written and verified.").arg(verified).arg(results.size()));
  last_teach_ = results;
  Modal().MessageBox(this, lines.join(QLatin1Char('\n')), Caption(),
                     mb::kOk | (all ? mb::kIconInformation : mb::kIconExclamation));
}

// The order matters: reports go into the store first, the plot is drawn from it, and the buttons
// come last because export and teach depend on what the store now holds.
void ScopeWindow::Tick() {
  TakeBusReports();
  if (!paused_) {
    Redraw();
  }
  UpdateButtons();
}

// Empties the worker's queues into the store and the status. The status holds a single text, so a
// later message replaces an earlier one: missed answers win over unreadable ones, and among
// several IDs the last one handled stays.
void ScopeWindow::TakeBusReports() {
  if (worker_) {
    std::map<std::int32_t, std::int64_t> unreadable;
    for (const PositionSample& sample : worker_->TakeSamples()) {
      // Counted per ID, so a burst of noise gives one message with a number. An unreadable sample
      // goes to the store all the same, which is how PresentUnknown learns that the present
      // position is not known.
      if (!sample.position) {
        ++unreadable[sample.id];
      }
      if (sample.at >= cleared_at_) {
        store_.Add(sample);
      }
    }
    for (const auto& [id, count] : unreadable) {
      SetStatus((count == 1 ? tr("ID %1: an answer could not be read (noise on the line?).").arg(id)
                            : tr("ID %1: %2 answers could not be read (noise on the line?).")
                                  .arg(id)
                                  .arg(count)) +
                StateNote());
    }
    for (const auto& [id, count] : worker_->TakeMisses()) {
      SetStatus((count == 1 ? tr("ID %1 did not answer once.").arg(id)
                            : tr("ID %1 did not answer %2 times.").arg(id).arg(count)) +
                StateNote());
    }
  }
}

// Returns the lines of `id` and creates them on first use. Each series is added to the chart
// before its axes are attached, as Qt Charts requires. The entries are not removed by a clear, so
// an ID keeps its line and colour.
ScopeWindow::Trace& ScopeWindow::TraceOf(std::int32_t id) {
  auto& slot = traces_[id];
  if (slot) {
    return *slot;
  }
  slot = std::make_unique<Trace>();
  Trace& trace = *slot;
  trace.line = new QLineSeries(chart_);
  trace.line->setName(tr("ID %1").arg(id));
  chart_->addSeries(trace.line);
  trace.line->attachAxis(time_axis_);
  trace.line->attachAxis(position_axis_);
  QPen pen = trace.line->pen();
  pen.setWidthF(2);
  trace.line->setPen(pen);
  // Read only after addSeries, because the chart's theme gives a series its colour when it is
  // added. The dashed marks then match their joint's line.
  const QColor colour = trace.line->color();
  for (QLineSeries** mark : {&trace.min_mark, &trace.max_mark}) {
    *mark = new QLineSeries(chart_);
    (*mark)->setName(mark == &trace.min_mark ? tr("ID %1 MIN").arg(id) : tr("ID %1 MAX").arg(id));
    chart_->addSeries(*mark);
    (*mark)->attachAxis(time_axis_);
    (*mark)->attachAxis(position_axis_);
    QPen dashed(colour);
    dashed.setStyle(Qt::DashLine);
    dashed.setWidthF(1);
    (*mark)->setPen(dashed);
    // The marks are hidden from the legend, which keeps one entry per ID instead of three.
    for (QLegendMarker* marker : chart_->legend()->markers(*mark)) {
      marker->setVisible(false);
    }
  }
  return trace;
}

// Null for an ID that has no lines yet; unlike TraceOf, looking one up creates nothing.
QLineSeries* ScopeWindow::SeriesOf(std::int32_t id) const {
  const auto it = traces_.find(id);
  return it == traces_.end() ? nullptr : it->second->line;
}

QLineSeries* ScopeWindow::MinMarkOf(std::int32_t id) const {
  const auto it = traces_.find(id);
  return it == traces_.end() ? nullptr : it->second->min_mark;
}

QLineSeries* ScopeWindow::MaxMarkOf(std::int32_t id) const {
  const auto it = traces_.find(id);
  return it == traces_.end() ? nullptr : it->second->max_mark;
}

// Draws everything anew from the store: the time axis, each ID's line and marks, the table of
// extremes and the position axis. It changes nothing in the store, so it may be called at any time
// on the window's thread.
void ScopeWindow::Redraw() {
  ++redraws_;
  const double width = span->currentData().toInt();
  // Paused, the plot ends where it stood at the pause; another window width still shows.
  const double latest = paused_ ? paused_at_ : store_.LatestSeconds();
  // The plot starts at 0 until the samples fill the window, then moves along with them: with a 30
  // s window, a newest sample at 12 s shows 0 to 30, and one at 47.5 s shows 17.5 to 47.5.
  const double right = std::max(width, latest);
  const double left = right - width;
  time_axis_->setRange(left, right);
  // Whole seconds under the ticks: one a second up to 10 s, then every 5 or 10.
  time_axis_->setTickType(QValueAxis::TicksDynamic);
  time_axis_->setTickAnchor(0);
  time_axis_->setTickInterval(width <= 10 ? 1 : width <= 30 ? 5 : 10);

  const auto& rows = store_.Rows();
  // A binary search for the first row in view, which relies on the rows being in time order; a
  // long recording is not walked from its beginning at each redraw.
  const auto first =
      std::lower_bound(rows.begin(), rows.end(), left,
                       [](const SampleStore::Row& row, double t) { return row.seconds < t; });
  std::map<std::int32_t, QList<QPointF>> points;
  // Gives every known ID an entry, even an empty one. Otherwise an ID with no sample in view would
  // be skipped below and its old line would stay on the plot.
  for (const auto& [id, trace] : traces_) {
    points[id];
  }
  // While paused, rows newer than the pause are in the store but are not drawn.
  for (auto it = first; it != rows.end() && it->seconds <= latest; ++it) {
    points[it->id].append(QPointF(it->seconds, it->position));
  }

  double low = kPositionFloor;
  double high = kPositionCeiling;
  extremes->setRowCount(0);
  for (auto& [id, line] : points) {
    Trace& trace = TraceOf(id);
    trace.line->replace(Fold(line, kMaxPointsPerLine));
    // The range covers everything since the last clear, also what has left the window, so a mark
    // can lie above or below every point in view.
    const ObservedRange range = store_.RangeOf(id);
    const ObservedRange* e = range.Seen() ? &range : nullptr;
    // Nothing confirmed for this ID, as after a clear: its marks are emptied and it gets no row in
    // the table.
    if (!e) {
      trace.min_mark->clear();
      trace.max_mark->clear();
      continue;
    }
    trace.min_mark->replace({QPointF(left, e->min), QPointF(right, e->min)});
    trace.max_mark->replace({QPointF(left, e->max), QPointF(right, e->max)});
    // The 200 units keep a mark off the edge of the plot. A lowest position of 3100 gives 2900,
    // which is rounded down to an axis start of 2000 below; one of 5000 gives 4800 and leaves the
    // start at 3000.
    low = std::min<double>(low, e->min - 200);
    high = std::max<double>(high, e->max + 200);
    const int row = extremes->rowCount();
    extremes->insertRow(row);
    const std::int32_t cells[] = {id, e->min, e->present, e->max};
    for (int column = 0; column < 4; ++column) {
      // A present position that could not be read is shown as such, never as the one before.
      auto* item = new QTableWidgetItem(column == 2 && store_.PresentUnknown(id)
                                            ? QStringLiteral("?")
                                            : QString::number(cells[column]));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      extremes->setItem(row, column, item);
    }
  }
  // Whole thousands at both ends, so the ticks fall on round numbers.
  position_axis_->setRange(std::floor(low / kPositionTick) * kPositionTick,
                           std::ceil(high / kPositionTick) * kPositionTick);
  // Every ID's row in view: the table is never shorter than its rows (up to eight; more
  // scroll), and grows with the window beyond that.
  const int shown = std::min(extremes->rowCount(), 8);
  const int row_height = extremes->verticalHeader()->defaultSectionSize();
  extremes->setMinimumHeight(extremes->horizontalHeader()->height() + shown * row_height +
                             2 * extremes->frameWidth() + 2);
}

// What is going on with the joints, as a sentence to put after another message: it starts with a
// space, and is empty when nothing is sampled and no joint was left limp.
QString ScopeWindow::StateNote() const {
  if (sampled_.empty()) {
    return went_limp_ ? QStringLiteral(" ") + tr("The joints stay limp until they are given a "
                                                 "position.")
                      : QString();
  }
  return QStringLiteral(" ") + (paused_ ? tr("Paused; sampling goes on and the joints are limp.")
                                        : tr("Sampling: the joints are limp."));
}

// Works out every button's state afresh from busy_, sampled_, worker_, the ticks and the store.
// Code that changes one of these calls it afterwards, and each Tick does so too. Export needs no
// bus, so it stays available during a job and after the port is gone.
void ScopeWindow::UpdateButtons() {
  const bool sampling = !sampled_.empty();
  const bool open = worker_ != nullptr;
  scan->setEnabled(!busy_ && !sampling);
  port->setEnabled(!busy_ && !sampling);
  ids->setEnabled(!busy_ && !sampling);
  free->setText(sampling ? tr("Stop") : tr("FREE"));
  // While sampling, the button stays enabled whatever the ticks are, so that Stop can be reached.
  free->setEnabled(!busy_ && open && (sampling || !TickedIds().empty()));
  hold->setEnabled(!busy_ && open && !TickedIds().empty());
  pause->setText(paused_ ? tr("Resume") : tr("Pause"));
  export_csv->setEnabled(!store_.Rows().empty());
  teach->setEnabled(!busy_ && open && !TeachIds().empty());
  poses->setEnabled(!busy_ && open && !TickedIds().empty());
}

void ScopeWindow::PosesClicked() {
  const std::vector<std::int32_t> joints = TickedIds();
  if (busy_ || !worker_ || joints.empty()) {
    return;
  }
  // The dialog works with the same joints over the same worker, and continued sampling would make
  // them limp again.
  if (!sampled_.empty()) {
    StopSampling();
  }
  PosesDialog dialog(worker_.get(), joints, this);
  dialog.resize(1100, 680);
  Modal().ExecDialog(dialog);
  // The joints the dialog left holding are limp no more.
  for (std::size_t i = 0; i < joints.size(); ++i) {
    // The dialog numbers the joints by their place in the list it was given, so the index i is
    // valid for both.
    if (dialog.Holds(i)) {
      limp_.erase(std::remove(limp_.begin(), limp_.end(), joints[i]), limp_.end());
    }
  }
  went_limp_ = !limp_.empty();
  SetStatus(dialog.StatusText());
  UpdateButtons();
}

// Three ways out. With limp joints and a free worker, holding is offered: Cancel keeps the window,
// No closes it, Yes holds first. With limp joints but no worker or a job under way, holding cannot
// be offered, so the user is only told and may still stay. With nothing limp the window closes at
// once.
void ScopeWindow::closeEvent(QCloseEvent* event) {
  if (!limp_.empty() && worker_ && !busy_) {
    // A standing robot should not be left limp by closing the window: holding is offered first.
    const int answer = Modal().MessageBox(
        this,
        tr("The joints with %1 are limp. Hold them where they are before the window closes? "
           "With No they stay limp, with their torque off, until they are given a position.")
            .arg(LimpNames()),
        Caption(), mb::kYesNoCancel | mb::kIconQuestion);
    if (answer == mb::IDCANCEL) {
      event->ignore();
      return;
    }
    if (answer == mb::IDYES) {
      if (!sampled_.empty()) {
        StopSampling();
      }
      HoldJointsOf(limp_, true);  // the window closes once every joint answered
      // The close is refused for now, because the holding takes place on the bus thread;
      // HoldJointsOf closes the window itself when it has succeeded.
      event->ignore();
      return;
    }
  } else if (went_limp_) {
    const int answer = Modal().MessageBox(
        this,
        tr("Sampling ends and nothing more is sent: the joints stay limp, with their torque off, "
           "until they are given a position or switched off."),
        Caption(), mb::kOkCancel | mb::kIconInformation);
    if (answer != mb::IDOK) {
      event->ignore();
      return;
    }
  }
  // Joins the bus thread before the close is accepted, so no further frame is sent once the window
  // has gone.
  worker_.reset();
  sampled_.clear();
  event->accept();
}

}  // namespace tunedeck
