#include "scope/bus_worker.h"

#include <algorithm>
#include <optional>

#include "core/device/bus_port.h"
#include "core/device/live_samples.h"
#include "core/device/sequences.h"
#include "core/serial/comm_x.h"
#include "core/serial/timer_slack.h"

namespace tunedeck {

namespace {

// The receive time-out of every exchange: the window's, long enough for a device that answers
// late, short enough that a missing ID costs little of the sampling.
constexpr std::int32_t kTimeOutMs = 100;

}  // namespace

BusWorker::BusWorker(std::string port_path, TrafficTrace* trace, Callbacks callbacks)
    : port_path_(std::move(port_path)), trace_(trace), callbacks_(std::move(callbacks)) {
  thread_ = std::thread([this] { Run(); });
}

BusWorker::~BusWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    ids_.clear();
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void BusWorker::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void BusWorker::Sample(std::vector<std::int32_t> ids) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lost_) {
      ids_ = std::move(ids);
    }
  }
  wake_.notify_all();
}

std::vector<std::int32_t> BusWorker::SampledIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_;
}

bool BusWorker::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

std::vector<PositionSample> BusWorker::TakeSamples() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PositionSample> taken;
  taken.swap(samples_);
  return taken;
}

std::vector<std::pair<std::int32_t, std::int64_t>> BusWorker::TakeMisses() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::int32_t, std::int64_t>> taken;
  taken.swap(misses_);
  return taken;
}

void BusWorker::Run() {
  // Each exchange ends in short timed waits on the line; the default slack of 50 us a wait
  // would cost a good part of the samples a second.
  UseFineTimerSlack();
  // Opened here, so this thread owns the port. It opens in direct mode: the thread runs one
  // exchange at a time and handles no line events, so the component needs no worker threads.
  BusPort port = OpenBusPortAt(port_path_, kTimeOutMs);
  if (!port.Ok()) {
    if (callbacks_.opened) {
      callbacks_.opened(port.message);
    }
    return;
  }
  TCommX& comm = *port.comm;
  DeviceBus bus(comm, port_path_, trace_);
  if (callbacks_.opened) {
    callbacks_.opened(std::string());
  }

  std::size_t next = 0;
  for (;;) {
    Job job;
    std::int32_t id = -1;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty() || !ids_.empty(); });
      if (stop_) {
        break;
      }
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        id = ids_[next++ % ids_.size()];
      }
    }
    if (job) {
      job(bus);
    } else {
      // Stamped as the frame goes out: a sample belongs to the moment it was asked for.
      const auto at = std::chrono::steady_clock::now();
      const LiveSample sample = SampleLimpJoint(bus, id);
      std::lock_guard<std::mutex> lock(mutex_);
      // An answer that is not sound is a sample all the same, one that could not be read.
      if (sample.answered) {
        samples_.push_back({at, id, sample.position});
      } else {
        auto it = std::find_if(misses_.begin(), misses_.end(),
                               [id](const auto& miss) { return miss.first == id; });
        if (it == misses_.end()) {
          misses_.emplace_back(id, 1);
        } else {
          ++it->second;
        }
      }
    }
    if (!lost_ && comm.HungUp()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = true;
        ids_.clear();
      }
      if (callbacks_.lost) {
        callbacks_.lost();
      }
    }
  }
  comm.Close();
}

}  // namespace tunedeck
