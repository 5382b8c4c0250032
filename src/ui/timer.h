#pragma once
// TTimer: calls OnTimer every Interval milliseconds while Enabled. A tick that falls due while
// OnTimer is still running (its handler pumps messages) is skipped, so the handler never runs
// inside itself.
#include <QObject>
#include <QTimer>
#include <functional>

namespace tunedeck {

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return timer_.interval(); }
  // Restarts the count while enabled.
  void SetInterval(int ms);

  std::function<void(TTimer* sender)> OnTimer;

  // One tick, as the timer would deliver it.
  void Tick();

 private:
  QTimer timer_;
  bool enabled_ = false;
  bool in_tick_ = false;
};

}  // namespace tunedeck
