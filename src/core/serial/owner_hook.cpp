#include "core/serial/owner_hook.h"

#include <algorithm>

namespace tunedeck {

bool QueueOwnerHook::SendAndWait(std::function<void()> call) {
  auto pending = std::make_shared<Pending>();
  pending->call = std::move(call);
  {
    std::lock_guard lock(mutex_);
    if (cancelled_)
      return false;
    queue_.push_back(pending);
  }
  OnCallQueued();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending->done || pending->dropped; });
  return pending->done;
}

void QueueOwnerHook::ProcessMessages() {
  // Only the calls pending on entry: each sender waits for its call, so this always ends.
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    count = queue_.size();
  }
  while (count-- > 0) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return;
      pending = std::move(queue_.front());
      queue_.pop_front();
      running_.push_back(pending);
    }
    // Finished even when the call throws; the exception goes on to the owner's caller.
    struct Finish {
      QueueOwnerHook& hook;
      const std::shared_ptr<Pending>& pending;
      ~Finish() {
        std::lock_guard lock(hook.mutex_);
        hook.running_.erase(std::find(hook.running_.begin(), hook.running_.end(), pending));
        pending->done = true;
        hook.done_.notify_all();
      }
    } finish{*this, pending};
    pending->call();
  }
}

void QueueOwnerHook::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (auto& pending : queue_)
    pending->dropped = true;
  queue_.clear();
  for (auto& pending : running_)
    pending->dropped = true;
  done_.notify_all();
}

void QueueOwnerHook::Resume() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

}  // namespace tunedeck
