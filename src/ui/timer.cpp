#include "ui/timer.h"

#include "ui/error_report.h"

namespace tunedeck {

TTimer::TTimer(QObject* parent) : QObject(parent) {
  timer_.setInterval(1000);
  // A coarse timer lets each tick drift by up to 5 % of the interval; the poll keeps its period.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TTimer::Tick);
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_ && timer_.interval() > 0) {
    timer_.start();
  } else {
    timer_.stop();
  }
}

void TTimer::SetInterval(int ms) {
  timer_.setInterval(ms < 0 ? 0 : ms);
  SetEnabled(enabled_);
}

void TTimer::Tick() {
  if (in_tick_ || !enabled_ || !OnTimer) {
    return;
  }
  in_tick_ = true;
  RunGuarded([&] { OnTimer(this); });
  in_tick_ = false;
}

}  // namespace tunedeck
