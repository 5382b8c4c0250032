#pragma once
// The owner-thread hook of the window: calls from the serial component's worker threads are
// queued as usual, and each one also wakes the Qt event loop, which runs the queue. Waits on
// the owner thread keep the whole window alive.
#include <QObject>
#include <memory>

#include "core/serial/owner_hook.h"

namespace tunedeck {

class QtOwnerHook : public QueueOwnerHook {
 public:
  // Create it on the thread that runs the Qt event loop; that thread is the owner.
  QtOwnerHook();
  ~QtOwnerHook() override;

  // Runs every queued call, then every pending Qt event.
  void ProcessMessages() override;

 protected:
  void OnCallQueued() override;

 private:
  // Lives on the owner thread; the queued wake-ups are posted to it and die with it.
  std::unique_ptr<QObject> waker_;
};

}  // namespace tunedeck
