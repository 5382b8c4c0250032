#pragma once
// The owner-thread hook: how the serial component's worker threads reach the thread that owns
// the component, and how that thread's waits keep it alive.
//
// Thread contract:
//  - SendAndWait is called from a worker thread. It runs `call` on the owner thread and returns
//    once it has run, or returns false without running it once Cancel() has been called (so a
//    worker never blocks forever on an owner that stopped listening).
//  - ProcessMessages is called on the owner thread only. It runs every pending call (and, in
//    the window, every pending window event) and returns.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tunedeck {

class OwnerThreadHook {
 public:
  virtual ~OwnerThreadHook() = default;
  // Worker side: run `call` on the owner thread, wait for it. False when cancelled.
  virtual bool SendAndWait(std::function<void()> call) = 0;
  // Owner side: handle everything pending, then return.
  virtual void ProcessMessages() = 0;
  // Owner side: release every worker waiting in SendAndWait (their calls are dropped) and make
  // later sends fail at once until Resume(). A call already running on the owner thread (one
  // whose handler called Cancel, say) runs to its end, but its sender is released at once.
  virtual void Cancel() = 0;
  virtual void Resume() = 0;
};

// A plain queue: calls wait until the owner thread runs ProcessMessages. Tests and tools use it
// directly; the window derives from it to wake its event loop when a call arrives.
class QueueOwnerHook : public OwnerThreadHook {
 public:
  bool SendAndWait(std::function<void()> call) override;
  void ProcessMessages() override;
  void Cancel() override;
  void Resume() override;

 protected:
  // Called (on the worker thread, outside the lock) after a call was queued.
  virtual void OnCallQueued() {}

 private:
  struct Pending {
    std::function<void()> call;
    bool done = false;
    bool dropped = false;
  };
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::vector<std::shared_ptr<Pending>> running_;  // taken by ProcessMessages, not finished
  bool cancelled_ = false;
};

}  // namespace tunedeck
