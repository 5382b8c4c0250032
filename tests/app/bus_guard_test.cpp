/*
 * Checks how BusGuard keeps operations from overlapping. An operation starts through Run or by
 * holding a Scope; a Run that arrives meanwhile is held under its name and runs once the operation
 * ends, before the outer Run returns or as the Scope closes. Most tests nest calls inside a
 * running operation to imitate such arrivals, log into a local trace and compare the order
 * afterwards. Held commands, the between-held hook, idle actions and exceptions are covered in
 * turn.
 */
#include "app/bus_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tunedeck {
namespace {

TEST(BusGuardTest, CommandsArrivingDuringAnOperationRunAfterItInOrder) {
  BusGuard guard;
  std::vector<std::string> trace;
  guard.Run("read", [&] {
    trace.push_back("read begins");
    EXPECT_TRUE(guard.Busy());
    // As if these arrived while the read's transaction pumped messages.
    guard.Run("stretch", [&] { trace.push_back("stretch"); });
    guard.Run("speed", [&] { trace.push_back("speed"); });
    trace.push_back("read ends");
  });
  EXPECT_EQ(trace, (std::vector<std::string>{"read begins", "read ends", "stretch", "speed"}));
  EXPECT_FALSE(guard.Busy());
  EXPECT_EQ(guard.HeldCount(), 0u);
}

TEST(BusGuardTest, RepeatedCommandIsHeldOnceWithItsLatestForm) {
  BusGuard guard;
  std::vector<int> runs;
  guard.Run("", [&] {
    guard.Run("read", [&] { runs.push_back(1); });
    guard.Run("read", [&] { runs.push_back(2); });
    EXPECT_EQ(guard.HeldCount(), 1u);
  });
  EXPECT_EQ(runs, (std::vector<int>{2}));
}

TEST(BusGuardTest, ARepeatRunsInThePlaceOfItsLastArrival) {
  BusGuard guard;
  std::vector<std::string> trace;
  guard.Run("", [&] {
    guard.Run("program", [&] { trace.push_back("program 1"); });
    guard.Run("read", [&] { trace.push_back("read"); });
    // The second "program" drops the first and queues behind "read", so the held order goes from
    // program, read to read, program 2.
    guard.Run("program", [&] { trace.push_back("program 2"); });
  });
  EXPECT_EQ(trace, (std::vector<std::string>{"read", "program 2"}));
}

TEST(BusGuardTest, EventsAreHandledBeforeEachHeldCommandAndWhatArrivesThenQueues) {
  BusGuard guard;
  std::vector<std::string> trace;
  int events = 0;
  guard.SetBetweenHeld([&] {
    trace.push_back("events");
    EXPECT_TRUE(guard.Busy()) << "a tick handled here must not reach the bus";
    // Arrivals come on the first call only; queueing on each call would keep refilling the queue
    // and the drain would not end. That call turns the held a, b into a, late, b again.
    if (++events == 1) {
      guard.Run("late", [&] { trace.push_back("late"); });
      guard.Run("b", [&] { trace.push_back("b again"); });
    }
  });
  guard.Run("", [&] {
    guard.Run("a", [&] { trace.push_back("a"); });
    guard.Run("b", [&] { trace.push_back("b"); });
  });
  EXPECT_EQ(trace,
            (std::vector<std::string>{"events", "a", "events", "late", "events", "b again"}));
  EXPECT_FALSE(guard.Busy());
}

TEST(BusGuardTest, HeldCommandsRunAsOperationsAndHoldWhatArrivesDuringThem) {
  BusGuard guard;
  std::vector<std::string> trace;
  guard.Run("a", [&] {
    guard.Run("b", [&] {
      EXPECT_TRUE(guard.Busy());
      // Queued before "b" is logged, yet it runs after: a held command is itself an operation, so
      // "c" waits for "b" to finish.
      guard.Run("c", [&] { trace.push_back("c"); });
      trace.push_back("b");
    });
    trace.push_back("a");
  });
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BusGuardTest, IdleActionWaitsForTheEndOfTheOperationAndItsHeldCommands) {
  BusGuard guard;
  std::vector<std::string> trace;
  guard.WhenIdle([&] { trace.push_back("idle at once"); });
  {
    // The inner block matters: closing the scope runs "held" and then "close", so both are in the
    // trace before it is compared.
    BusGuard::Scope scope(guard);
    guard.WhenIdle([&] { trace.push_back("close"); });
    guard.Run("x", [&] { trace.push_back("held"); });
    trace.push_back("operation");
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"idle at once", "operation", "held", "close"}));
}

TEST(BusGuardTest, ExceptionFromAHeldCommandGoesToTheHandlerAndTheQueueGoesOn) {
  BusGuard guard;
  std::string reported;
  guard.SetErrorHandler([&](std::exception_ptr error) {
    // An exception_ptr gives no direct access to its exception; rethrowing it is the way to read
    // the message.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported = e.what();
    }
  });
  bool second_ran = false;
  {
    BusGuard::Scope scope(guard);
    guard.Run("bad", [] { throw std::runtime_error("boom"); });
    guard.Run("good", [&] { second_ran = true; });
  }
  EXPECT_EQ(reported, "boom");
  EXPECT_TRUE(second_ran);
  EXPECT_FALSE(guard.Busy());
}

TEST(BusGuardTest, ExceptionFromADirectRunLeavesTheGuardIdle) {
  BusGuard guard;
  // No error handler is set: a command run directly throws to its own caller, unlike a held one.
  EXPECT_THROW(guard.Run("x", [] { throw std::runtime_error("direct"); }), std::runtime_error);
  EXPECT_FALSE(guard.Busy());
}

}  // namespace
}  // namespace tunedeck
