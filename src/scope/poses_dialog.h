#pragma once
// The scope's poses: for the ticked joints a slider each that moves a joint that holds (position
// frames within the joint's limits, its live position beside it), poses captured by hand (limp,
// then read and hold), the sequence as a table, Play / Stop / Loop, and the motion file. While a
// motion plays, the plot shows each joint's targets and the positions its answers report.
//
// Nothing moves when the dialog opens: it reads only the joints' limits, and a slider stays off
// until its joint holds (Hold, a capture or a play), at the position the joint was read at
// soundly. A joint whose position could not be read soundly gets no position frame.
//
// The bus is the scope's worker thread: every handler posts a job and returns; the jobs hand
// their results to a mailbox that the dialog's timer empties, so a job never touches the dialog.
#include <QDialog>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/device/hold.h"
#include "core/device/live_samples.h"
#include "core/device/position_read.h"
#include "core/motion/motion_file.h"
#include "core/motion/player.h"
#include "core/protocol/parameter_set.h"

class QChart;
class QChartView;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSlider;
class QTableWidget;
class QTimer;
class QValueAxis;

namespace tunedeck {

class BusWorker;

class PosesDialog : public QDialog {
  Q_OBJECT

 public:
  // `worker` must outlive the dialog; `ids` are the joints it works with.
  PosesDialog(BusWorker* worker, std::vector<std::int32_t> ids, QWidget* parent = nullptr);
  ~PosesDialog() override;

  // The controls, for the tests as for the layout; one slider and one position label per joint.
  std::vector<QSlider*> sliders;
  std::vector<QLabel*> positions;
  QLineEdit* pose_name;
  QPushButton* capture;
  QPushButton* hold;
  QListWidget* pose_list;
  QTableWidget* sequence;  // Pose | ms
  QPushButton* add_step;
  QPushButton* remove_step;
  QPushButton* step_up;
  QPushButton* step_down;
  QPushButton* play;
  QPushButton* stop;
  QCheckBox* loop;
  QPushButton* open_file;
  QPushButton* save_file;
  QChartView* chart_view;
  QLabel* status;

  const std::vector<std::int32_t>& Ids() const { return ids_; }
  // The poses and the sequence as the table holds them now.
  Motion CurrentMotion() const;
  bool Busy() const { return busy_; }
  bool Playing() const { return playing_; }
  bool LimitsKnown() const { return limits_.size() == ids_.size(); }
  // Joint `index` holds a target this dialog gave it (Hold, a capture, a play, its slider).
  bool Holds(std::size_t index) const;
  QString StatusText() const;
  QLineSeries* TargetSeries(std::int32_t id) const;
  QLineSeries* PositionSeries(std::int32_t id) const;

  // The handlers, as the controls call them.
  void CaptureClicked();
  void HoldClicked();
  void AddStepClicked();
  void RemoveStepClicked();
  void MoveStep(int by);
  void PlayClicked();
  void StopClicked();
  void OpenClicked();
  void SaveClicked();
  // A slider moved to `value`: its joint, when it holds, is sent there.
  void SliderMoved(std::size_t index, int value);
  // Hands the bus thread's results to the controls and reads the joints' positions now and
  // then: the timer's tick.
  void Tick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Mailbox;
  // What the dialog knows of a joint: nothing yet, limp (its free frame went out), or holding
  // `target`.
  enum class Stance : std::uint8_t { kUnknown, kLimp, kHeld };
  struct Joint {
    Stance stance = Stance::kUnknown;
    std::int32_t target = 0;
    // While a motion plays: its answers, each shown once its neighbours confirm it.
    ConfirmedReadings played;
    std::chrono::steady_clock::duration played_gap{};
  };
  // A joint read soundly on the bus thread, for its label.
  struct Reading {
    std::int32_t id = 0;
    SoundPosition read;
  };

  QGridLayout* BuildJoints();
  void BuildChart();
  void LayOut(QGridLayout* joints);
  void ReadLimits();
  void SetStatus(const QString& text);
  void UpdateButtons();
  void ShowPoses();
  void AddPose(const QString& name, const std::vector<std::int32_t>& positions);
  // The slider of joint `index` at `value`, without sending anything.
  void SetSlider(std::size_t index, std::int32_t value);
  void ShowReading(const Reading& reading);
  // A frame of the motion playing: its target and the confirmed answers on the plot and label.
  void ShowPlayed(const PlayedFrame& frame, std::chrono::steady_clock::time_point at,
                  std::chrono::steady_clock::duration gap);
  // How each joint's read and hold ended: their stances, sliders and labels, and a status for
  // the joints that did not end holding (empty when all did).
  QString TakeHeld(const std::vector<HeldJoint>& held);
  void PostHold(const QString& then_pose);
  void PostPoll();
  void LoadMotion(const Motion& motion);
  std::size_t IndexOf(std::int32_t id) const;

  BusWorker* worker_;
  std::vector<std::int32_t> ids_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<ParameterValues> limits_;
  std::vector<Joint> joints_;
  std::vector<MotionPose> poses_;
  std::int32_t rate_ = kDefaultMotionRate;
  bool busy_ = false;
  bool playing_ = false;
  bool setting_sliders_ = false;
  std::chrono::steady_clock::time_point polled_at_;
  QChart* chart_;
  QValueAxis* time_axis_;
  QValueAxis* position_axis_;
  std::map<std::int32_t, QLineSeries*> targets_;
  std::map<std::int32_t, QLineSeries*> answers_;
  QTimer* timer_;
};

}  // namespace tunedeck
