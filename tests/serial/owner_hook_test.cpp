// The queue hook between the component's worker threads and its owner thread.
#include "core/serial/owner_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

// Pumps `hook` on this thread until `done` (or a generous time-out).
template <typename Done>
void PumpUntil(QueueOwnerHook& hook, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    hook.ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
}

// The result of a send. A sender still waiting after a generous time-out is released by
// `rescue` (and the test fails) instead of hanging the test on it.
template <typename Rescue>
bool SendResult(std::future<bool>& sent, Rescue rescue) {
  if (sent.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the sender was still waiting";
    rescue();
  }
  return sent.get();
}

TEST(QueueOwnerHook, RunsEachSentCallOnTheOwnerThreadAndReleasesItsSender) {
  QueueOwnerHook hook;
  const auto owner = std::this_thread::get_id();
  std::thread::id ran_on;
  auto sent = std::async(std::launch::async, [&] {
    return hook.SendAndWait([&] { ran_on = std::this_thread::get_id(); });
  });
  PumpUntil(hook, [&] { return sent.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(SendResult(sent, [&] { hook.Cancel(); }));
  EXPECT_EQ(ran_on, owner);
}

TEST(QueueOwnerHook, CancelReleasesWaitingSendersWithoutRunningTheirCalls) {
  std::atomic<bool> ran{false};
  std::atomic<int> queued{0};
  struct Counting : QueueOwnerHook {
    std::atomic<int>* queued;
    void OnCallQueued() override { ++*queued; }
  } counting;
  counting.queued = &queued;
  auto sent =
      std::async(std::launch::async, [&] { return counting.SendAndWait([&] { ran = true; }); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (queued == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  counting.Cancel();
  EXPECT_FALSE(SendResult(sent, [&] { counting.ProcessMessages(); }));
  counting.ProcessMessages();
  EXPECT_FALSE(ran);
  // Refused at once until resumed.
  EXPECT_FALSE(counting.SendAndWait([&] { ran = true; }));
  counting.Resume();
  auto again =
      std::async(std::launch::async, [&] { return counting.SendAndWait([&] { ran = true; }); });
  PumpUntil(counting, [&] { return ran.load(); });
  EXPECT_TRUE(SendResult(again, [&] { counting.Cancel(); }));
}

TEST(QueueOwnerHook, CancelFromTheRunningCallReleasesItsSenderAtOnce) {
  QueueOwnerHook hook;
  std::atomic<bool> released{false};
  std::thread sender([&] {
    hook.SendAndWait([&] {
      hook.Cancel();
      // The sender is free while its call still runs (a handler that closes the port joins
      // the very thread that sent it).
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!released && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    });
    released = true;
  });
  PumpUntil(hook, [&] { return released.load(); });
  sender.join();
  EXPECT_TRUE(released);
}

TEST(QueueOwnerHook, ACallThatThrowsStillReleasesItsSender) {
  QueueOwnerHook hook;
  auto sent = std::async(std::launch::async,
                         [&] { return hook.SendAndWait([] { throw std::runtime_error("x"); }); });
  bool thrown = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!thrown && std::chrono::steady_clock::now() < deadline) {
    try {
      hook.ProcessMessages();
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(SendResult(sent, [&] { hook.Cancel(); }));
}

}  // namespace
}  // namespace tunedeck
