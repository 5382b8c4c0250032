/*
 * Lets the user hold joints, move them by sliders, capture poses by hand and play a sequence of
 * them, with targets and positions plotted. Bus work is posted to the BusWorker as jobs that share
 * a Mailbox; they leave closures and played frames there, and Tick takes them out on the window's
 * thread, where widgets and members may be touched. The limits must be read before anything can
 * move. From then on busy_ is set when a longer job is posted and cleared by its result, and
 * UpdateButtons turns the state into what can be clicked.
 */
#include "scope/poses_dialog.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPen>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

#include "core/device/hold.h"
#include "core/device/id_list.h"
#include "core/device/live_samples.h"
#include "core/device/position_read.h"
#include "core/motion/play_start.h"
#include "core/motion/player.h"
#include "core/protocol/parameter_block.h"
#include "scope/bus_worker.h"
#include "ui/modal.h"

namespace tunedeck {

namespace {

// How often the mailbox is emptied, and so about how long a finished job's result can wait before
// it shows.
constexpr int kTickMs = 30;
// How often the joints' positions are read while nothing else runs on the bus.
constexpr int kPollMs = 100;
constexpr std::int32_t kStepMsDefault = 500;

QString IdText(const std::vector<std::int32_t>& ids) {
  return QString::fromStdString(IdListText(ids));
}

QString IdWords(const std::vector<std::int32_t>& ids) {
  return QString::fromStdString(IdWordsText(ids));
}

// The motion file functions take narrow strings, so the path is given in the platform's own
// separators and 8-bit encoding.
std::string LocalPath(const QString& path) {
  return QDir::toNativeSeparators(path).toLocal8Bit().toStdString();
}

// The time axis from 0 to `seconds`, ticking at round steps.
void SetTimeRange(QValueAxis* axis, double seconds) {
  axis->setRange(0, seconds);
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  // A range of 2 s ticks every 0.5 s, 8 s every 1 s, 45 s every 5 s and 90 s every 30 s, which
  // keeps the labels from crowding.
  axis->setTickInterval(seconds <= 3 ? 0.5 : seconds <= 10 ? 1 : seconds <= 60 ? 5 : 30);
}

}  // namespace

// What the bus thread hands back. Jobs hold it, never the dialog, so a job that ends after the
// dialog has gone changes nothing.
struct PosesDialog::Mailbox {
  struct Frame {
    PlayedFrame frame;
    std::chrono::steady_clock::time_point at;  // when its answer came
    // Answers this far apart still confirm each other: a few frame periods at the play's rate.
    std::chrono::steady_clock::duration gap;
  };
  // Guards the results, frames, pending targets and both queued flags. The two atomics are read
  // without it, from jobs in the middle of their work.
  std::mutex mutex;
  std::vector<std::function<void(PosesDialog&)>> results;
  std::vector<Frame> frames;
  // Keyed by ID, so a newer target replaces one that has not gone out yet.
  std::map<std::int32_t, std::int32_t> pending;  // slider targets not sent yet
  // True from posting a send job until that job takes the pending targets, so at most one such job
  // waits in the worker's queue.
  bool send_queued = false;
  bool poll_queued = false;
  // Ends a running play at its next check. It stays set until PlayClicked clears it.
  std::atomic<bool> stop{false};
  // Cleared by the destructor; jobs that find it false skip their remaining bus work.
  std::atomic<bool> alive{true};

  // Called on the bus thread. The closure runs later in Tick, and that is why it may use the
  // dialog it is handed.
  void Deliver(std::function<void(PosesDialog&)> result) {
    const std::lock_guard lock(mutex);
    results.push_back(std::move(result));
  }
};

// joints_ is sized from the member ids_, because the parameter has been moved from by then; this
// relies on ids_ being declared before joints_ in the class.
PosesDialog::PosesDialog(BusWorker* worker, std::vector<std::int32_t> ids, QWidget* parent)
    : QDialog(parent),
      worker_(worker),
      ids_(std::move(ids)),
      mailbox_(std::make_shared<Mailbox>()),
      joints_(ids_.size()) {
  setWindowTitle(tr("Poses"));
  QGridLayout* joints = BuildJoints();
  pose_name = new QLineEdit(QStringLiteral("pose1"), this);
  pose_name->setToolTip(tr("Letters, digits, _, - and ."));
  capture = new QPushButton(tr("Capture pose"), this);
  capture->setToolTip(
      tr("The joints go limp; put the robot into the pose, and it is read and "
         "held"));
  hold = new QPushButton(tr("Hold"), this);
  hold->setToolTip(tr("The joints hold where they are now"));
  pose_list = new QListWidget(this);
  sequence = new QTableWidget(0, 2, this);
  sequence->setHorizontalHeaderLabels({tr("Pose"), tr("ms")});
  sequence->verticalHeader()->setDefaultSectionSize(sequence->fontMetrics().height() + 6);
  sequence->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  sequence->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  sequence->setSelectionBehavior(QAbstractItemView::SelectRows);
  sequence->setSelectionMode(QAbstractItemView::SingleSelection);
  add_step = new QPushButton(tr("Add step"), this);
  remove_step = new QPushButton(tr("Remove"), this);
  step_up = new QPushButton(tr("Up"), this);
  step_down = new QPushButton(tr("Down"), this);
  play = new QPushButton(tr("Play"), this);
  stop = new QPushButton(tr("Stop"), this);
  loop = new QCheckBox(tr("Loop"), this);
  open_file = new QPushButton(tr("Open..."), this);
  save_file = new QPushButton(tr("Save..."), this);
  status = new QLabel(this);
  status->setWordWrap(true);
  // The chart view has to exist before LayOut places it.
  BuildChart();
  LayOut(joints);

  connect(capture, &QPushButton::clicked, this, &PosesDialog::CaptureClicked);
  connect(hold, &QPushButton::clicked, this, &PosesDialog::HoldClicked);
  connect(add_step, &QPushButton::clicked, this, &PosesDialog::AddStepClicked);
  connect(remove_step, &QPushButton::clicked, this, &PosesDialog::RemoveStepClicked);
  connect(step_up, &QPushButton::clicked, this, [this] { MoveStep(-1); });
  connect(step_down, &QPushButton::clicked, this, [this] { MoveStep(1); });
  connect(play, &QPushButton::clicked, this, &PosesDialog::PlayClicked);
  connect(stop, &QPushButton::clicked, this, &PosesDialog::StopClicked);
  connect(open_file, &QPushButton::clicked, this, &PosesDialog::OpenClicked);
  connect(save_file, &QPushButton::clicked, this, &PosesDialog::SaveClicked);
  connect(pose_list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &PosesDialog::Tick);
  timer_->start();

  // ReadLimits sets busy_, so the UpdateButtons after it starts the dialog with Capture, Hold and
  // Play off. They come on when Tick delivers the limits.
  ReadLimits();
  UpdateButtons();
}

// Row i belongs to ids_[i]. The sliders, the position labels, joints_ and limits_ share that
// index, so their order must stay the same.
QGridLayout* PosesDialog::BuildJoints() {
  auto* joints = new QGridLayout;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    // The full target range is a placeholder; ReadLimits narrows it to the joint's own limits.
    slider->setRange(kTargetRange.min, kTargetRange.max);
    slider->setSingleStep(10);
    slider->setPageStep(250);
    // Hidden until its joint holds, within its limits: a handle anywhere before that would show
    // a position nobody read. Its place in the layout is kept.
    slider->setEnabled(false);
    slider->hide();
    QSizePolicy keep = slider->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    slider->setSizePolicy(keep);
    auto* position = new QLabel(tr("not held"), this);
    // Wide enough for the longest usual text, so the sliders do not change width as the labels
    // change.
    position->setMinimumWidth(
        std::max(position->fontMetrics().horizontalAdvance(tr("position 11500")),
                 position->fontMetrics().horizontalAdvance(tr("not held"))));
    const int row = static_cast<int>(i);
    joints->addWidget(new QLabel(tr("ID %1").arg(ids_[i]), this), row, 0);
    joints->addWidget(slider, row, 1);
    joints->addWidget(position, row, 2);
    sliders.push_back(slider);
    positions.push_back(position);
    // valueChanged also fires when the program sets the value or range. The flag lets only the
    // user's moves through; without it, showing a position would send a target.
    connect(slider, &QSlider::valueChanged, this, [this, i](int value) {
      if (!setting_sliders_) {
        SliderMoved(i, value);
      }
    });
  }
  return joints;
}

void PosesDialog::BuildChart() {
  chart_ = new QChart();
  chart_->setTitle(tr("Targets and positions"));
  chart_->legend()->setAlignment(Qt::AlignBottom);
  time_axis_ = new QValueAxis(chart_);
  time_axis_->setTitleText(tr("time (s)"));
  SetTimeRange(time_axis_, 2);
  time_axis_->setLabelFormat(QStringLiteral("%.1f"));
  position_axis_ = new QValueAxis(chart_);
  position_axis_->setTitleText(tr("position (units)"));
  position_axis_->setRange(3000, 12000);
  // Ten ticks over 3000..12000 make nine steps of 1000.
  position_axis_->setTickCount(10);
  position_axis_->setLabelFormat(QStringLiteral("%.0f"));
  chart_->addAxis(time_axis_, Qt::AlignBottom);
  chart_->addAxis(position_axis_, Qt::AlignLeft);
  for (const std::int32_t id : ids_) {
    auto* target = new QLineSeries(chart_);
    target->setName(tr("ID %1 target").arg(id));
    auto* answer = new QLineSeries(chart_);
    answer->setName(tr("ID %1 position").arg(id));
    // Adding a series to the chart gives it its theme colour, and attachAxis needs both series and
    // axis in the chart, so the pens are read and the axes attached only after this.
    chart_->addSeries(target);
    chart_->addSeries(answer);
    for (QLineSeries* s : {target, answer}) {
      s->attachAxis(time_axis_);
      s->attachAxis(position_axis_);
    }
    QPen dashed = target->pen();
    dashed.setStyle(Qt::DashLine);
    target->setPen(dashed);
    QPen solid = answer->pen();
    // The answer takes a darker shade of its target's colour, so the two lines of one joint can be
    // matched.
    solid.setColor(dashed.color().darker(130));
    solid.setWidth(2);
    answer->setPen(solid);
    targets_[id] = target;
    answers_[id] = answer;
  }
  chart_view = new QChartView(chart_, this);
  chart_view->setRenderHint(QPainter::Antialiasing);
  chart_view->setMinimumSize(480, 300);
}

void PosesDialog::LayOut(QGridLayout* joints) {
  auto* capture_row = new QHBoxLayout;
  capture_row->addWidget(new QLabel(tr("Name"), this));
  capture_row->addWidget(pose_name, 1);
  capture_row->addWidget(capture);
  capture_row->addWidget(hold);
  auto* step_buttons = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{add_step, remove_step, step_up, step_down}) {
    step_buttons->addWidget(w);
  }
  auto* left = new QVBoxLayout;
  left->addLayout(joints);
  left->addLayout(capture_row);
  left->addWidget(new QLabel(tr("Poses"), this));
  left->addWidget(pose_list, 1);
  left->addWidget(new QLabel(tr("Sequence"), this));
  left->addWidget(sequence, 2);
  left->addLayout(step_buttons);
  auto* play_row = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{play, stop, loop}) {
    play_row->addWidget(w);
  }
  play_row->addStretch(1);
  play_row->addWidget(open_file);
  play_row->addWidget(save_file);
  auto* middle = new QHBoxLayout;
  middle->addLayout(left);
  middle->addWidget(chart_view, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(middle, 1);
  layout->addLayout(play_row);
  layout->addWidget(status);
}

// Runs once, from the constructor. The result fills limits_ only when the joints' limits were
// read; after a failure it stays as it was and the buttons that move joints stay off.
void PosesDialog::ReadLimits() {
  // Each joint's limits first, read soundly: the sliders span them, and Play checks against
  // them. Only block reads go out: nothing moves, and no joint goes limp.
  busy_ = true;
  SetStatus(tr("Reading the limits of %1 ...").arg(IdWords(ids_)));
  // The job gets copies of the mailbox pointer and the IDs, so it touches no member of the dialog
  // from the bus thread.
  const std::shared_ptr<Mailbox> mail = mailbox_;
  const std::vector<std::int32_t> ids = ids_;
  worker_->Post([mail, ids](DeviceBus& bus) {
    // The dialog may have gone while the job waited in the queue; the reads would then be for
    // nobody.
    if (!mail->alive) {
      return;
    }
    const JointLimits read = ReadJointLimits(bus, ids);
    mail->Deliver([read](PosesDialog& d) {
      d.busy_ = false;
      if (read.unstable) {
        d.SetStatus(tr("ID %1: its limits could not be read soundly (noise on the line?), so "
                       "nothing can move.")
                        .arg(*read.unstable));
      } else if (!read.silent.empty()) {
        d.SetStatus(
            tr("%1 did not answer: no limits, so nothing can move.").arg(IdWords(read.silent)));
      } else {
        d.limits_ = read.values;
        for (std::size_t i = 0; i < d.ids_.size(); ++i) {
          const TargetLimits limits = read.Of(i);
          // The slider spans the overlap of the general target range and the joint's own limits.
          const int low = std::max(kTargetRange.min, limits.lower);
          const int high = std::min(kTargetRange.max, limits.upper);
          // Narrowing the range can move the slider's value and so emit valueChanged, which must
          // not be taken for a user's move.
          d.setting_sliders_ = true;
          // If the overlap is empty, say 9000 to 8000, the range shrinks to the single value 9000
          // instead of running backwards.
          d.sliders[i]->setRange(low, std::max(low, high));
          d.setting_sliders_ = false;
          d.sliders[i]->setToolTip(
              tr("LIM_R (lower) %1 .. LIM_L (upper) %2").arg(limits.lower).arg(limits.upper));
        }
        d.SetStatus(
            tr("Press Hold to read where the joints are and keep them there, or Capture "
               "pose to put the robot into a pose by hand."));
      }
      d.UpdateButtons();
    });
  });
}

// Does not wait for the worker. A running play sees stop and ends, queued jobs see alive, and
// results delivered from here on are never run because Tick is gone; the jobs' shared pointers
// keep the mailbox itself valid.
PosesDialog::~PosesDialog() {
  mailbox_->alive = false;
  mailbox_->stop = true;
}

void PosesDialog::closeEvent(QCloseEvent* event) {
  // A motion playing stops, the joints holding where they are.
  mailbox_->stop = true;
  QDialog::closeEvent(event);
}

QString PosesDialog::StatusText() const {
  return status->text();
}

void PosesDialog::SetStatus(const QString& text) {
  status->setText(text);
}

QLineSeries* PosesDialog::TargetSeries(std::int32_t id) const {
  const auto it = targets_.find(id);
  return it == targets_.end() ? nullptr : it->second;
}

QLineSeries* PosesDialog::PositionSeries(std::int32_t id) const {
  const auto it = answers_.find(id);
  return it == answers_.end() ? nullptr : it->second;
}

// An ID that is not in the dialog gives ids_.size(), one past the end, so callers compare the
// result with the size before using it.
std::size_t PosesDialog::IndexOf(std::int32_t id) const {
  return static_cast<std::size_t>(std::find(ids_.begin(), ids_.end(), id) - ids_.begin());
}

// An index out of range counts as not held.
bool PosesDialog::Holds(std::size_t index) const {
  return index < joints_.size() && joints_[index].stance == Stance::kHeld;
}

// Works out the state of the controls afresh from busy_, playing_, the limits, the stances and the
// row counts. Call it after changing one of these, or the buttons show the old state.
void PosesDialog::UpdateButtons() {
  const bool ready = LimitsKnown() && !busy_;
  for (std::size_t i = 0; i < sliders.size(); ++i) {
    // A joint held outside its limits keeps its slider off: the slider cannot show where it is.
    const bool usable =
        LimitsKnown() && Holds(i) && TargetLimitsOf(limits_[i]).Within(joints_[i].target);
    // While a job runs, a usable slider stays in view but cannot be moved, so the sliders do not
    // flicker in and out with each Hold or Play.
    sliders[i]->setVisible(usable);
    sliders[i]->setEnabled(usable && !busy_);
  }
  capture->setEnabled(ready);
  hold->setEnabled(ready);
  // Steps can be edited while the joints are being read or held, but not during a play.
  add_step->setEnabled(!playing_ && pose_list->currentRow() >= 0);
  remove_step->setEnabled(!playing_ && sequence->rowCount() > 0);
  step_up->setEnabled(!playing_ && sequence->rowCount() > 1);
  step_down->setEnabled(!playing_ && sequence->rowCount() > 1);
  play->setEnabled(ready && sequence->rowCount() > 0);
  stop->setEnabled(playing_);
  // A play sets busy_ as well, so no file can replace the poses while one is running.
  open_file->setEnabled(!busy_);
}

// The one place where the bus thread's work reaches the window.
void PosesDialog::Tick() {
  std::vector<std::function<void(PosesDialog&)>> results;
  std::vector<Mailbox::Frame> frames;
  {
    const std::lock_guard lock(mailbox_->mutex);
    // Swapped out under the lock and run after it is released. A result may open a message box
    // whose event loop calls Tick again, and that would lock the same mutex.
    results.swap(mailbox_->results);
    frames.swap(mailbox_->frames);
  }
  double last = 0;
  // Frames go before results, so the last frames of a play are drawn before the result that
  // declares it over.
  for (const Mailbox::Frame& played : frames) {
    last = std::max(last, played.frame.at_ms / 1000.0);
    ShowPlayed(played.frame, played.at, played.gap);
  }
  if (last > time_axis_->max()) {
    // A last frame at 2.3 s extends the axis to 2.5 s. A looped play outgrows the range set at its
    // start in this way.
    SetTimeRange(time_axis_, std::ceil(last * 2) / 2);  // in half seconds
  }
  for (auto& result : results) {
    result(*this);
  }
  const auto now = std::chrono::steady_clock::now();
  // Polling pauses during a longer job or a play. With a tick of 30 ms, a 100 ms period comes out
  // at about every fourth tick.
  if (!busy_ && !playing_ && now - polled_at_ >= std::chrono::milliseconds(kPollMs)) {
    PostPoll();
  }
}

// Moves the handle without sending a target: the flag makes the valueChanged handler ignore the
// change.
void PosesDialog::SetSlider(std::size_t index, std::int32_t value) {
  if (index >= sliders.size()) {
    return;
  }
  setting_sliders_ = true;
  sliders[index]->setValue(value);
  setting_sliders_ = false;
}

// Changes the label only. The joint's target and stance stay, so a bad reading does not alter what
// the next poll sends.
void PosesDialog::ShowReading(const Reading& reading) {
  const std::size_t i = IndexOf(reading.id);
  if (i >= joints_.size()) {
    return;
  }
  switch (reading.read.result) {
    case PositionReadResult::kSound:
      positions[i]->setText(tr("position %1").arg(reading.read.position));
      break;
    case PositionReadResult::kUnsound:
      positions[i]->setText(tr("position ?"));
      break;
    case PositionReadResult::kNoAnswer:
      positions[i]->setText(tr("no answer"));
      break;
  }
}

// Takes one frame of a play, in the order played. frame.id must be one of the dialog's IDs,
// because its series is looked up without a check.
void PosesDialog::ShowPlayed(const PlayedFrame& frame, std::chrono::steady_clock::time_point at,
                             std::chrono::steady_clock::duration gap) {
  const double t = frame.at_ms / 1000.0;
  targets_[frame.id]->append(t, frame.target);
  const std::size_t i = IndexOf(frame.id);
  if (i >= joints_.size()) {
    return;
  }
  // The joint goes where the play sends it. One answer proves little: it shows, on the plot as
  // beside the slider, once the answers before and after it agree with it.
  Joint& joint = joints_[i];
  joint.target = frame.target;
  // PlayClicked zeroes played_gap, so the first frame of a play differs from it and starts a new
  // run, even at the same rate as the last play.
  if (joint.played_gap != gap) {  // a new play
    joint.played = ConfirmedReadings(gap);
    joint.played_gap = gap;
  }
  const std::optional<ConfirmedReadings::Reading> confirmed =
      joint.played.Take(frame.answered ? frame.position : std::nullopt, at);
  // The confirmed reading is an earlier one than this frame's, so it is plotted at its own time: a
  // frame at 1.20 s that confirms an answer from 20 ms before adds a point at 1.18 s.
  if (confirmed) {
    answers_[frame.id]->append(t - std::chrono::duration<double>(at - confirmed->at).count(),
                               confirmed->position);
  }
  // A missing answer shows first, then a doubtful one. If neither applies and nothing was
  // confirmed yet, the label keeps its former text.
  if (!frame.answered) {
    positions[i]->setText(tr("no answer"));
  } else if (joint.played.PresentUnknown()) {
    positions[i]->setText(tr("position ?"));
  } else if (confirmed) {
    positions[i]->setText(tr("position %1").arg(confirmed->position));
  }
}

// Takes the outcome of a hold into joints_, labels and sliders, and returns the notes for the
// status line, empty when there is nothing to report. It leaves the buttons alone, so the caller
// runs UpdateButtons afterwards.
QString PosesDialog::TakeHeld(const std::vector<HeldJoint>& held) {
  std::vector<std::int32_t> unsound;
  std::vector<std::int32_t> silent;
  QStringList notes;
  for (const HeldJoint& h : held) {
    const std::size_t i = IndexOf(h.id);
    if (i >= joints_.size()) {
      continue;
    }
    Joint& joint = joints_[i];
    if (h.held) {
      joint.stance = Stance::kHeld;
      joint.target = h.target;
      positions[i]->setText(tr("position %1").arg(h.target));
      // For a joint outside its limits the slider stops at the nearer end of its range. That is
      // not where the joint is, so UpdateButtons keeps the slider hidden.
      SetSlider(i, h.target);
      if (LimitsKnown() && !TargetLimitsOf(limits_[i]).Within(h.target)) {
        const TargetLimits limits = TargetLimitsOf(limits_[i]);
        notes << tr("ID %1 holds at %2, outside its limits LIM_R (lower) %3 .. LIM_L (upper) %4: "
                    "its slider stays off.")
                     .arg(h.id)
                     .arg(h.target)
                     .arg(limits.lower)
                     .arg(limits.upper);
      }
      continue;
    }
    if (h.read == PositionReadResult::kUnsound) {
      // Its free frames were answered, garbled: it is limp, and nothing else was sent.
      joint.stance = Stance::kLimp;
      positions[i]->setText(tr("position ?"));
      unsound.push_back(h.id);
    } else {
      // No answer, or none to the position frame: it may hold, or be limp.
      joint.stance = Stance::kUnknown;
      positions[i]->setText(tr("no answer"));
      silent.push_back(h.id);
    }
  }
  if (!unsound.empty()) {
    notes << tr("%1: its position could not be read soundly (noise on the line?); nothing was "
                "sent to it, and it may be limp.")
                 .arg(IdWords(unsound));
  }
  if (!silent.empty()) {
    notes << tr("%1 did not answer: it may still be limp.").arg(IdWords(silent));
  }
  return notes.join(QLatin1Char(' '));
}

// Posts one reading round for the joints whose stance is known, if no earlier round is still
// waiting.
void PosesDialog::PostPoll() {
  // Each joint is read as it stands: a holding one by the position frame to its own target, a
  // limp one by the free frame. A joint of unknown stance is left alone, and so is one held
  // outside its limits: no position frame of this dialog goes past them.
  std::vector<std::pair<std::int32_t, std::optional<std::int32_t>>> asks;
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    if (Holds(i) && LimitsKnown() && TargetLimitsOf(limits_[i]).Within(joints_[i].target)) {
      asks.emplace_back(ids_[i], joints_[i].target);
    } else if (joints_[i].stance == Stance::kLimp) {
      asks.emplace_back(ids_[i], std::nullopt);
    }
  }
  // Set even when nothing is posted below, so the next try also waits a full period.
  polled_at_ = std::chrono::steady_clock::now();
  const std::shared_ptr<Mailbox> mail = mailbox_;
  {
    const std::lock_guard lock(mail->mutex);
    // On a slow line a round can take longer than the poll period; the flag keeps further rounds
    // from piling up behind it.
    if (asks.empty() || mail->poll_queued) {
      return;
    }
    mail->poll_queued = true;
  }
  worker_->Post([mail, asks](DeviceBus& bus) {
    std::vector<Reading> read;
    for (const auto& [id, target] : asks) {
      // Asked before each joint, so a closed dialog does not hold up the bus for the rest of the
      // round.
      if (!mail->alive) {
        break;
      }
      read.push_back({id, ReadSoundPosition(bus, id, target)});
    }
    {
      const std::lock_guard lock(mail->mutex);
      // Cleared in a block of its own because Deliver takes the same mutex, and locking it twice
      // on one thread would hang.
      mail->poll_queued = false;
    }
    mail->Deliver([read](PosesDialog& d) {
      for (const Reading& r : read) {
        d.ShowReading(r);
      }
    });
  });
}

// Sends a slider's new value to its joint. Moves that come faster than the bus can take are
// merged, so the joint follows the newest one.
void PosesDialog::SliderMoved(std::size_t index, int value) {
  if (index >= ids_.size() || !LimitsKnown() || busy_ || !Holds(index)) {
    return;
  }
  // The slider spans the joint's limits; a target past them is never sent.
  const std::int32_t target =
      std::clamp(value, sliders[index]->minimum(), sliders[index]->maximum());
  // The slider's range is not proof enough: when ReadLimits shrank it to one value, that value can
  // lie outside the limits. So the target is tested against the limits themselves.
  if (!TargetLimitsOf(limits_[index]).Within(target)) {
    return;
  }
  joints_[index].target = target;
  const std::shared_ptr<Mailbox> mail = mailbox_;
  {
    const std::lock_guard lock(mail->mutex);
    // Moves to 7500, 7510 and 7520 before the job runs leave just 7520 to send.
    mail->pending[ids_[index]] = target;
    if (mail->send_queued) {
      return;  // the job already posted sends the newest target
    }
    mail->send_queued = true;
  }
  worker_->Post([mail](DeviceBus& bus) {
    std::map<std::int32_t, std::int32_t> send;
    {
      const std::lock_guard lock(mail->mutex);
      // Taking the targets and clearing the flag happen under one lock. A move before it is in
      // this batch and a move after it posts a new job, so the last move is not lost.
      send.swap(mail->pending);
      mail->send_queued = false;
    }
    if (!mail->alive) {
      return;
    }
    std::vector<Reading> read;
    for (const auto& [id, target] : send) {
      // The position frame to the new target, read back soundly by that very frame again.
      read.push_back({id, ReadSoundPosition(bus, id, target)});
    }
    mail->Deliver([read](PosesDialog& d) {
      for (const Reading& r : read) {
        d.ShowReading(r);
      }
    });
  });
}

// Holds the joints where they are. With a name in then_pose, the positions held are also kept as
// that pose; an empty name means hold only.
void PosesDialog::PostHold(const QString& then_pose) {
  busy_ = true;
  UpdateButtons();
  const std::shared_ptr<Mailbox> mail = mailbox_;
  const std::vector<std::int32_t> ids = ids_;
  worker_->Post([mail, ids, then_pose](DeviceBus& bus) {
    // This job does not look at alive: a hold already posted still runs after the dialog has gone,
    // so joints made limp by a capture are taken up again.
    const std::vector<HeldJoint> held = HoldJoints(bus, ids);
    mail->Deliver([held, then_pose](PosesDialog& d) {
      d.busy_ = false;
      const QString problems = d.TakeHeld(held);
      const bool all =
          std::all_of(held.begin(), held.end(), [](const HeldJoint& h) { return h.held; });
      // A pose needs a position for each joint, so one joint that does not hold means the pose is
      // not kept.
      if (!all) {
        d.SetStatus(then_pose.isEmpty()
                        ? problems
                        : problems + " " + tr("Pose %1 was not kept.").arg(then_pose));
      } else if (!then_pose.isEmpty()) {
        // The positions are matched to ids_ by index later on, so they are collected in the order
        // of the joints held.
        std::vector<std::int32_t> at;
        for (const HeldJoint& h : held) {
          at.push_back(h.target);
        }
        d.AddPose(then_pose, at);
        QString text = tr("Pose %1 captured; the joints hold where they are.").arg(then_pose);
        // With the joints all held, the only notes TakeHeld can return are about positions outside
        // the limits, and Play refuses a pose with such a target.
        if (!problems.isEmpty()) {
          text += " " + problems + " " + tr("Play will refuse the pose.");
        }
        d.SetStatus(text);
      } else {
        d.SetStatus(problems.isEmpty() ? tr("The joints hold where they are.")
                                       : tr("The joints hold where they are.") + " " + problems);
      }
      d.UpdateButtons();
    });
  });
}

void PosesDialog::HoldClicked() {
  if (!LimitsKnown() || busy_) {
    return;
  }
  PostHold(QString());
}

// Capturing takes three stages: a job makes the joints limp, its result asks the user to shape the
// robot, and PostHold then reads and holds the joints and keeps the pose.
void PosesDialog::CaptureClicked() {
  if (!LimitsKnown() || busy_) {
    return;
  }
  const QString name = pose_name->text().trimmed();
  // Checked before the joints go limp, so a bad name does not cost the user the robot's stance.
  if (!ValidPoseName(name.toStdString())) {
    SetStatus(tr("A pose name is 1 to 64 letters, digits, _, - or ."));
    return;
  }
  if (Modal().MessageBox(this, tr("Joints %1 go limp: support the robot.").arg(IdText(ids_)),
                         windowTitle(), mb::kOkCancel | mb::kIconExclamation) != mb::IDOK) {
    return;
  }
  busy_ = true;
  UpdateButtons();
  const std::shared_ptr<Mailbox> mail = mailbox_;
  const std::vector<std::int32_t> ids = ids_;
  worker_->Post([mail, ids, name](DeviceBus& bus) {
    const std::vector<LimpJoint> limp = LimpJoints(bus, ids);
    mail->Deliver([limp, name](PosesDialog& d) {
      // Cleared before the box opens, because Tick goes on running under it and polls only while
      // busy_ is false.
      d.busy_ = false;
      for (const LimpJoint& j : limp) {
        const std::size_t i = d.IndexOf(j.id);
        if (i >= d.joints_.size()) {
          continue;
        }
        // A garbled answer still shows that the servo heard the free frame, so it counts as limp;
        // silence shows nothing.
        d.joints_[i].stance =
            j.read == PositionReadResult::kNoAnswer ? Stance::kUnknown : Stance::kLimp;
        // The 0 that stands in for a missing position is not displayed, since ShowReading prints
        // the number for a sound reading only.
        d.ShowReading({j.id, {j.read, j.position.value_or(0), 0}});
      }
      d.UpdateButtons();
      // While the box is up the labels follow the limp joints.
      const int answer = Modal().MessageBox(
          &d,
          tr("Put the robot into pose %1, then press OK (Cancel: the joints hold, nothing "
             "is kept).")
              .arg(name),
          d.windowTitle(), mb::kOkCancel | mb::kIconInformation);
      // Both answers end in a hold, so the joints do not stay limp after a Cancel; the empty name
      // merely drops the pose.
      d.PostHold(answer == mb::IDOK ? name : QString());
    });
  });
}

void PosesDialog::AddPose(const QString& name, const std::vector<std::int32_t>& at) {
  const std::string text = name.toStdString();
  const auto same = std::find_if(poses_.begin(), poses_.end(),
                                 [&](const MotionPose& p) { return SamePoseName(p.name, text); });
  if (same != poses_.end()) {
    // A pose captured again under its name keeps its place in the list. Steps refer to poses by
    // name, so those that use it now go to the new positions.
    same->positions = at;
  } else {
    poses_.push_back({text, at, 0});
  }
  ShowPoses();
  // The next name offered: pose1, pose2, ...
  int n = static_cast<int>(poses_.size()) + 1;
  while (std::any_of(poses_.begin(), poses_.end(), [&](const MotionPose& p) {
    return SamePoseName(p.name, "pose" + std::to_string(n));
  })) {
    ++n;
  }
  pose_name->setText(QStringLiteral("pose%1").arg(n));
}

// Rebuilds the list from poses_ and selects the last entry; with no poses the row is -1, which
// selects nothing and leaves Add step off.
void PosesDialog::ShowPoses() {
  pose_list->clear();
  for (const MotionPose& p : poses_) {
    QStringList values;
    for (std::size_t i = 0; i < p.positions.size() && i < ids_.size(); ++i) {
      values << QStringLiteral("%1=%2").arg(ids_[i]).arg(p.positions[i]);
    }
    auto* item = new QListWidgetItem(
        QStringLiteral("%1  (%2)").arg(QString::fromStdString(p.name), values.join(' ')),
        pose_list);
    // The visible text also carries the positions, so the bare name is stored beside it for
    // AddStepClicked to read.
    item->setData(Qt::UserRole, QString::fromStdString(p.name));
  }
  pose_list->setCurrentRow(static_cast<int>(poses_.size()) - 1);
  UpdateButtons();
}

void PosesDialog::AddStepClicked() {
  const QListWidgetItem* item = pose_list->currentItem();
  if (item == nullptr || playing_) {
    return;
  }
  const int row = sequence->rowCount();
  sequence->insertRow(row);
  auto* pose = new QTableWidgetItem(item->data(Qt::UserRole).toString());
  // The name cannot be edited, so a step added here names a pose from the list. The time in the
  // next column can be.
  pose->setFlags(pose->flags() & ~Qt::ItemIsEditable);
  sequence->setItem(row, 0, pose);
  sequence->setItem(row, 1, new QTableWidgetItem(QString::number(kStepMsDefault)));
  sequence->selectRow(row);
  UpdateButtons();
}

void PosesDialog::RemoveStepClicked() {
  const int row = sequence->currentRow();
  if (row >= 0 && !playing_) {
    sequence->removeRow(row);
  }
  UpdateButtons();
}

void PosesDialog::MoveStep(int by) {
  const int row = sequence->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= sequence->rowCount() || playing_) {
    return;
  }
  for (int column = 0; column < 2; ++column) {
    // takeItem hands the item over and empties the cell. Calling setItem on a cell still filled
    // would delete the item in it.
    QTableWidgetItem* a = sequence->takeItem(row, column);
    QTableWidgetItem* b = sequence->takeItem(to, column);
    sequence->setItem(row, column, b);
    sequence->setItem(to, column, a);
  }
  sequence->selectRow(to);
}

// Builds a motion from the poses and the table as they stand, without judging it; the callers run
// it through ParseMotion.
Motion PosesDialog::CurrentMotion() const {
  Motion m;
  m.ids = ids_;
  m.rate = rate_;
  m.poses = poses_;
  for (int row = 0; row < sequence->rowCount(); ++row) {
    const QTableWidgetItem* pose = sequence->item(row, 0);
    const QTableWidgetItem* ms = sequence->item(row, 1);
    bool number = false;
    // Spaces around the number are allowed, so " 250 " gives 250. Text that is no whole number, or
    // one too large for an int, gives 0.
    const int value = ms ? ms->text().trimmed().toInt(&number) : 0;
    m.steps.push_back({pose ? pose->text().toStdString() : std::string(), number ? value : 0, 0});
  }
  return m;
}

// Checks the motion on the window's thread, then posts a job that holds the joints, plays from
// there and reports back. Nothing is sent to the bus until the checks have passed.
void PosesDialog::PlayClicked() {
  if (!LimitsKnown() || busy_ || playing_) {
    return;
  }
  // The motion as the file would hold it, read back strictly: what play would refuse, this does.
  Motion motion = CurrentMotion();
  for (MotionStep& step : motion.steps) {
    // A negative time typed into the table plays as 0 instead of being refused.
    step.ms = std::clamp(step.ms, 0, 99999999);
  }
  const MotionRead read = ParseMotion(MotionText(motion), "-");
  if (!read.motion) {
    // "-:LINE: message": the lines are those of a file not written, so only the message.
    const std::string& problem = read.problems.front();
    // The first colon of "-:7: message" is followed by a digit, so the search for a colon and a
    // space finds the second one, and the text after it is shown.
    const std::size_t at = problem.find(": ");
    SetStatus(QString::fromStdString(at == std::string::npos ? problem : problem.substr(at + 2)));
    return;
  }
  motion = *read.motion;
  // Every pose within its joints' limits before anything moves.
  const std::vector<TargetOutside> outside = TargetsOutsideLimits(motion, limits_);
  if (!outside.empty()) {
    const TargetOutside& first = outside.front();
    SetStatus(tr("Pose %1: ID %2 target %3 is outside its limits LIM_R (lower) %4 .. LIM_L "
                 "(upper) %5; nothing moved.")
                  .arg(QString::fromStdString(first.pose->name))
                  .arg(first.id)
                  .arg(first.target)
                  .arg(first.limits.lower)
                  .arg(first.limits.upper));
    return;
  }
  for (auto& [id, series] : targets_) {
    series->clear();
    answers_[id]->clear();
  }
  // The axis covers one pass, rounded up to half seconds and at least 1 s: 2300 ms gives 2.5 s,
  // 400 ms gives 1 s.
  SetTimeRange(time_axis_, std::max(1.0, std::ceil(motion.SequenceMs() / 500.0) / 2));
  for (Joint& joint : joints_) {
    joint.played_gap = {};  // the play's first frame starts its run of answers afresh
  }
  playing_ = true;
  busy_ = true;
  // Cleared before the job is posted, not inside it, so a Stop clicked while the play still waits
  // in the queue is not wiped out.
  mailbox_->stop = false;
  SetStatus(tr("Playing ..."));
  UpdateButtons();
  const std::shared_ptr<Mailbox> mail = mailbox_;
  // Zero loops means playing until stopped.
  const std::int32_t loops = loop->isChecked() ? 0 : 1;
  const std::vector<ParameterValues> limits = limits_;
  worker_->Post([mail, motion, loops, limits](DeviceBus& bus) {
    if (!mail->alive) {
      return;
    }
    // From where the joints are: each is read soundly and holds there.
    const PlayStart begun = StartPlay(bus, motion, motion.rate);
    // The poses passed their check before, but the joints may stand outside their limits now, and
    // the first movement would begin there.
    const std::vector<std::int32_t> outside =
        begun.Ok() ? StartsOutsideLimits(motion, begun, limits) : std::vector<std::int32_t>{};
    if (!begun.Ok() || !outside.empty()) {
      mail->Deliver([begun, outside](PosesDialog& d) {
        d.playing_ = false;
        d.busy_ = false;
        const QString problems = d.TakeHeld(begun.joints);
        d.SetStatus(outside.empty()
                        ? problems + " " + tr("Nothing was played.")
                        : tr("The play would take %1 past the limits: the start is outside "
                             "them. Nothing was played; the joints hold where they are.")
                              .arg(IdWords(outside)));
        d.UpdateButtons();
      });
      return;
    }
    PlayOptions options;
    options.slot = begun.slot;
    options.rate = begun.rate;
    options.loops = loops;
    options.stopped = [mail] { return mail->stop.load(); };
    // At a rate of 50, 2500 / 50 gives 50 ms, two and a half frame periods; kConfirmGap is the
    // least used. The inner max keeps a rate of 0 from dividing by zero.
    const auto gap = std::max<std::chrono::steady_clock::duration>(
        kConfirmGap, std::chrono::milliseconds(2500 / std::max(1, begun.rate)));
    // Runs on the bus thread between frames, so it just stamps and stores the frame; drawing is
    // left to Tick.
    options.on_frame = [mail, gap](const PlayedFrame& f) {
      const std::lock_guard lock(mail->mutex);
      mail->frames.push_back({f, std::chrono::steady_clock::now(), gap});
    };
    const PlayStats stats = PlayMotion(bus, motion, begun.start, options);
    // Stopped or cut short, the joints hold where they are now; played through, its last pose.
    std::vector<HeldJoint> after;
    // A play that ended early left its joints on the way between poses, so where they are has to
    // be read.
    if (!stats.Completed()) {
      after = HoldJoints(bus, motion.ids);
    }
    mail->Deliver([stats, after, ids = motion.ids](PosesDialog& d) {
      d.playing_ = false;
      d.busy_ = false;
      QString problems;
      if (stats.Completed()) {
        // The last targets are paired with the IDs by index. They become the joints' held targets,
        // which the next polls send again, so the joints stay in the last pose.
        for (std::size_t i = 0; i < ids.size() && i < stats.last_targets.size(); ++i) {
          const std::size_t at = d.IndexOf(ids[i]);
          if (at < d.joints_.size()) {
            d.joints_[at].stance = Stance::kHeld;
            d.joints_[at].target = stats.last_targets[i];
            d.SetSlider(at, stats.last_targets[i]);
          }
        }
      } else {
        problems = d.TakeHeld(after);
      }
      // A lost joint is reported in place of the frame counts.
      if (stats.lost_id) {
        d.SetStatus(tr("ID %1 stopped answering: the play stopped, the joints that answer hold "
                       "where they are.")
                        .arg(*stats.lost_id));
      } else {
        d.SetStatus((stats.stopped ? tr("Stopped: the joints hold where they are.")
                                   : tr("Played; the joints hold its last pose.")) +
                    " " +
                    tr("%1 frames, %2 of them late, by %3 ms at most.")
                        .arg(stats.frames)
                        .arg(stats.late)
                        .arg(std::max(0.0, stats.max_late_ms), 0, 'f', 1) +
                    (problems.isEmpty() ? QString() : " " + problems));
      }
      d.UpdateButtons();
    });
  });
}

// Raises the flag and no more. The play ends at its next check, and its result resets playing_ and
// the buttons.
void PosesDialog::StopClicked() {
  mailbox_->stop = true;
}

// Replaces the poses, rate and steps with the motion's. Its IDs must equal ids_ in the same order,
// which OpenClicked checks, because positions are matched to joints by index.
void PosesDialog::LoadMotion(const Motion& motion) {
  poses_ = motion.poses;
  rate_ = motion.rate;
  ShowPoses();
  sequence->setRowCount(0);
  for (const MotionStep& step : motion.steps) {
    const int row = sequence->rowCount();
    sequence->insertRow(row);
    auto* pose = new QTableWidgetItem(QString::fromStdString(step.pose));
    pose->setFlags(pose->flags() & ~Qt::ItemIsEditable);
    sequence->setItem(row, 0, pose);
    sequence->setItem(row, 1, new QTableWidgetItem(QString::number(step.ms)));
  }
  UpdateButtons();
}

void PosesDialog::OpenClicked() {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Open;
  request.filter = tr("Motion files (*.motion)|*.motion|All files (*)|*");
  const FileDialogResult chosen = Modal().FileDialog(this, request);
  if (!chosen.accepted) {
    return;
  }
  const MotionRead read = ReadMotionFile(LocalPath(chosen.file_name));
  // A file that cannot be read, or has other joints, leaves the present poses and steps untouched.
  if (!read.motion) {
    SetStatus(QString::fromStdString(read.problems.front()));
    return;
  }
  // The order counts too: a file for joints 2, 1 is refused when the dialog has 1, 2, since its
  // positions would go to the wrong joints.
  if (read.motion->ids != ids_) {
    QStringList file_ids;
    for (const std::int32_t id : read.motion->ids) {
      file_ids << QString::number(id);
    }
    SetStatus(tr("The file's joints (%1) are not the ticked ones (%2).")
                  .arg(file_ids.join(QStringLiteral(", ")), IdText(ids_)));
    return;
  }
  LoadMotion(*read.motion);
  SetStatus(tr("Opened %1.").arg(chosen.file_name));
}

void PosesDialog::SaveClicked() {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.filter = tr("Motion files (*.motion)|*.motion|All files (*)|*");
  request.file_name = QStringLiteral("robot.motion");
  // Lets the user type the name of a file that does not exist yet.
  request.file_must_exist = false;
  const FileDialogResult chosen = Modal().FileDialog(this, request);
  if (!chosen.accepted) {
    return;
  }
  const Motion motion = CurrentMotion();
  const std::string text = MotionText(motion);
  // The text is read back before it is written, so a motion the reader would refuse does not
  // replace a good file. Step times are not clamped here as they are for Play.
  const MotionRead check = ParseMotion(text, LocalPath(chosen.file_name));
  if (!check.motion) {
    SetStatus(tr("Not saved: %1").arg(QString::fromStdString(check.problems.front())));
    return;
  }
  // An empty error text means the file was written.
  const std::string error = WriteMotionFile(LocalPath(chosen.file_name), text);
  SetStatus(error.empty() ? tr("Saved %1.").arg(chosen.file_name)
                          : tr("Not saved: %1").arg(QString::fromStdString(error)));
}

}  // namespace tunedeck
