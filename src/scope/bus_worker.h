#pragma once
// The scope's bus, owned by a thread of its own: it opens the port, runs the jobs it is given
// in order and, between jobs, samples the positions of the IDs it is told to watch, round
// robin, as fast as the line answers. Nothing here waits for the window: results go back
// through the callbacks and the sample queue, which the window drains on its own timer.
//
// Thread contract: every public member may be called from any thread. Jobs and callbacks run on
// the bus thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/device/device_bus.h"
#include "scope/sample_store.h"

namespace tunedeck {

class TrafficTrace;

class BusWorker {
 public:
  using Job = std::function<void(DeviceBus& bus)>;
  struct Callbacks {
    // Once, after the open: an empty text when the port is open, else why it is not.
    std::function<void(const std::string& error)> opened;
    // The line has gone (an unplugged adapter): sampling stops for good; jobs still run, and
    // fail at once.
    std::function<void()> lost;
  };

  // Starts the thread, which opens `port_path` (a device path) with the bus's line settings.
  BusWorker(std::string port_path, TrafficTrace* trace, Callbacks callbacks);
  // Stops sampling, lets a running job end, drops the others and closes the port. Nothing is
  // sent on the way out.
  ~BusWorker();
  BusWorker(const BusWorker&) = delete;
  BusWorker& operator=(const BusWorker&) = delete;

  const std::string& PortPath() const { return port_path_; }

  // Runs `job` on the bus thread after the jobs before it, between two samples.
  void Post(Job job);
  // Samples these IDs from now on (each free frame keeps its device limp); empty stops. Ignored
  // once the line is lost.
  void Sample(std::vector<std::int32_t> ids);
  std::vector<std::int32_t> SampledIds() const;
  // The worker is being destroyed: a long job ends at its next chance.
  bool Stopping() const;

  // The samples taken since the last call, oldest first; a sample without a position is an
  // answer that was not sound.
  std::vector<PositionSample> TakeSamples();
  // Free frames with nothing but their echo back since the last call, per ID.
  std::vector<std::pair<std::int32_t, std::int64_t>> TakeMisses();

 private:
  void Run();

  const std::string port_path_;
  TrafficTrace* trace_;
  Callbacks callbacks_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool lost_ = false;
  std::deque<Job> jobs_;
  std::vector<std::int32_t> ids_;
  std::vector<PositionSample> samples_;
  std::vector<std::pair<std::int32_t, std::int64_t>> misses_;
  std::thread thread_;
};

}  // namespace tunedeck
