#include "core/serial/timer_slack.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <thread>

namespace tunedeck {
namespace {

// On a thread of its own, so the test process keeps its slack. The value is the thread's, and a
// thread started afterwards takes it over.
TEST(TimerSlackTest, OwnerThreadAndTheThreadsItStartsGetOneMicrosecond) {
  const long before = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  long own = -1, started = -1;
  bool set = false;
  std::thread owner([&] {
    set = UseFineTimerSlack();
    own = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    std::thread worker([&] { started = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
    worker.join();
  });
  owner.join();
  EXPECT_TRUE(set);
  EXPECT_EQ(own, 1000);  // in nanoseconds
  EXPECT_EQ(started, 1000);
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);  // this thread kept its own
}

}  // namespace
}  // namespace tunedeck
