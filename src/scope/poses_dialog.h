#pragma once
// The scope's poses: for the ticked joints a slider each that moves it (position frames, held
// to the joint's limits, its present position beside it), poses captured by hand (limp, then
// read and hold), the sequence as a table, Play / Stop / Loop, and the motion file. While a
// motion plays, the plot shows each joint's targets and the positions its answers report.
//
// The bus is the scope's worker thread: every handler posts a job and returns; the jobs hand
// their results to a mailbox that the dialog's timer empties, so a job never touches the dialog.
#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/motion/motion_file.h"
#include "core/protocol/parameter_set.h"

class QChart;
class QChartView;
class QCheckBox;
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
  // A slider moved to `value`: its joint is sent there.
  void SliderMoved(std::size_t index, int value);
  // Hands the bus thread's results to the controls: the timer's tick.
  void Tick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Mailbox;
  void SetStatus(const QString& text);
  void UpdateButtons();
  void ShowPoses();
  void AddPose(const QString& name, const std::vector<std::int32_t>& positions);
  void ShowPositions(const std::vector<std::optional<std::int32_t>>& read);
  void PostHold(const QString& then_pose);
  void LoadMotion(const Motion& motion);

  BusWorker* worker_;
  std::vector<std::int32_t> ids_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<ParameterValues> limits_;
  std::vector<MotionPose> poses_;
  std::int32_t rate_ = kDefaultMotionRate;
  bool busy_ = false;
  bool playing_ = false;
  bool setting_sliders_ = false;
  QChart* chart_;
  QValueAxis* time_axis_;
  QValueAxis* position_axis_;
  std::map<std::int32_t, QLineSeries*> targets_;
  std::map<std::int32_t, QLineSeries*> answers_;
  QTimer* timer_;
};

}  // namespace tunedeck
