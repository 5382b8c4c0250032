#include "app/bus_guard.h"

namespace tunedeck {

void BusGuard::Run(const std::string& key, std::function<void()> command) {
  if (!Busy()) {
    Scope scope(*this);
    command();
    return;
  }
  if (!key.empty()) {
    std::erase_if(held_, [&key](const auto& held) { return held.first == key; });
  }
  held_.emplace_back(key, std::move(command));
}

void BusGuard::WhenIdle(std::function<void()> action) {
  if (!Busy()) {
    action();
    return;
  }
  idle_actions_.push_back(std::move(action));
}

void BusGuard::Leave() {
  if (--depth_ > 0 || draining_) {
    return;
  }
  // The outermost operation has ended: run what was held, each as an operation of its own.
  // A command held while these run joins the queue and runs in turn.
  draining_ = true;
  while (!held_.empty()) {
    if (between_) {
      Guarded(between_);
      if (held_.empty()) {
        break;
      }
    }
    auto command = std::move(held_.front().second);
    held_.pop_front();
    ++depth_;
    Guarded(command);
    --depth_;
  }
  draining_ = false;
  while (!idle_actions_.empty() && !Busy()) {
    auto action = std::move(idle_actions_.front());
    idle_actions_.pop_front();
    Guarded(action);
  }
}

void BusGuard::Guarded(const std::function<void()>& call) noexcept {
  try {
    call();
  } catch (...) {
    if (on_error_) {
      try {
        on_error_(std::current_exception());
      } catch (...) {
      }
    }
  }
}

}  // namespace tunedeck
