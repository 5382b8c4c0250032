#pragma once
// One device operation at a time. Handlers that talk to the device run inside an operation;
// window messages are handled while a transaction waits, so another handler can fire in the
// middle of one. Such a command is held and run once the operation in progress has ended, in
// the order of the user's last actions; polling ticks and scroll actions ask Busy() and drop
// themselves instead. A held command carries what the user saw when acting (the typed value,
// the editor's values), so what ran before it cannot change what it writes.
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace tunedeck {

class BusGuard {
 public:
  // True while an operation runs or held commands wait for their turn.
  bool Busy() const { return depth_ > 0 || draining_; }

  // Runs `command` at once inside an operation when none runs; otherwise holds it until the
  // operation in progress has ended. A held command with the same non-empty `key` is dropped
  // and `command` goes to the end of the queue: repeated clicks on one button run it once more,
  // not once per click, and in the place of the last click.
  void Run(const std::string& key, std::function<void()> command);

  // Runs `action` as soon as no operation runs (at once when idle).
  void WhenIdle(std::function<void()> action);

  // Marks an operation for the lifetime of the scope; scopes nest.
  class Scope {
   public:
    explicit Scope(BusGuard& guard) : guard_(guard) { ++guard_.depth_; }
    ~Scope() { guard_.Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BusGuard& guard_;
  };

  // Where an exception from a held command goes (it runs from a scope's end, where it cannot
  // propagate). Without a handler it is dropped.
  void SetErrorHandler(std::function<void(std::exception_ptr)> handler) {
    on_error_ = std::move(handler);
  }

  // Runs before each held command, so the window handles its events between them instead of
  // freezing while the whole queue runs. Commands arriving meanwhile join the queue.
  void SetBetweenHeld(std::function<void()> between) { between_ = std::move(between); }

  // Number of commands held (for the window's own checks and tests).
  std::size_t HeldCount() const { return held_.size(); }

 private:
  void Leave();
  void Guarded(const std::function<void()>& call) noexcept;

  int depth_ = 0;
  bool draining_ = false;
  std::deque<std::pair<std::string, std::function<void()>>> held_;
  std::deque<std::function<void()>> idle_actions_;
  std::function<void(std::exception_ptr)> on_error_;
  std::function<void()> between_;
};

}  // namespace tunedeck
