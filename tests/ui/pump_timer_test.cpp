// The timer, the message pump, the window's enabled state, the owner-thread hook of the window
// and the error report of handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "qt_app.h"
#include "scripted_modal_scope.h"
#include "ui/buttons.h"
#include "ui/edit.h"
#include "ui/message_pump.h"
#include "ui/qt_owner_hook.h"
#include "ui/timer.h"

namespace tunedeck {
namespace {

// Pumps until `done` or a generous deadline; false on the deadline.
template <class Pred>
bool PumpUntil(Pred done, int deadline_ms = 10000) {
  // The condition is tested before the first pass, so one that already holds returns true without
  // running any event. The clock is read only between passes, so a handler that blocks can overrun
  // the deadline.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > deadline_ms) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(TimerTest, TicksOnlyWhileEnabled) {
  TTimer timer;
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(100);
  EXPECT_EQ(timer.Interval(), 100);
  int ticks = 0;
  timer.OnTimer = [&](TTimer* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  };
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  timer.SetEnabled(false);
  // The count is read after the timer is off rather than assumed to be 2, so only ticks that
  // arrive later can break the equality.
  const int stopped_at = ticks;
  QElapsedTimer clock;
  clock.start();
  // Events are pumped for 300 ms, three intervals of 100 ms, so a timer that was still running
  // would have time to tick here.
  while (clock.elapsed() < 300) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(ticks, stopped_at);
}

TEST(TimerTest, ATickDueWhileTheHandlerPumpsIsSkipped) {
  TTimer timer;
  timer.SetInterval(5);
  int depth = 0, max_depth = 0, ticks = 0;
  timer.OnTimer = [&](TTimer*) {
    ++ticks;
    // The depth rises on entry and falls on exit, so a tick delivered inside ProcessMessages would
    // enter at depth 2 and be kept in the maximum.
    max_depth = std::max(max_depth, ++depth);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60) {  // several intervals fall due in here
      ProcessMessages();
    }
    --depth;
  };
  timer.SetEnabled(true);
  // Each handler run lasts 60 ms against an interval of 5 ms. Reaching three ticks shows that the
  // skipped ones do not stop the timer.
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  timer.SetEnabled(false);
  EXPECT_EQ(max_depth, 1);
}

TEST(MessagePumpTest, RunsEverythingPendingAndReturns) {
  int ran = 0;
  QObject context;
  for (int i = 0; i < 3; ++i) {
    // A queued connection posts the call even when the context lives on the calling thread, so the
    // count stays 0 until something pumps.
    QMetaObject::invokeMethod(
        &context, [&] { ++ran; }, Qt::QueuedConnection);
  }
  ProcessMessages();
  EXPECT_EQ(ran, 3);
}

TEST(WindowEnabledTest, ADisabledWindowTakesNoInputButKeepsItsFocus) {
  QWidget window;
  TEdit edit(&window);
  TButton button(&window);
  button.setGeometry(50, 0, 40, 20);
  int exits = 0, clicks = 0;
  edit.OnExit = [&](TEdit*) { ++exits; };
  button.OnClick = [&](TButton*) { ++clicks; };
  window.show();
  window.activateWindow();
  // Qt gives keyboard focus only within the active window, so the focus check below would fail
  // without this wait.
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &window; }));
  edit.setFocus();
  ASSERT_TRUE(edit.hasFocus());

  auto click = [&] { testing::SendClick(button, QPointF(5, 5)); };

  SetWindowEnabled(&window, false);
  // Only the parent was disabled; the edit must count as disabled through it.
  EXPECT_FALSE(WindowEnabled(&edit));
  click();
  edit.UserKey(Qt::Key_7, QStringLiteral("7"));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(edit.Text().isEmpty());
  EXPECT_TRUE(edit.hasFocus());
  EXPECT_EQ(exits, 0);

  SetWindowEnabled(&window, true);
  EXPECT_TRUE(WindowEnabled(&window));
  // The same click and key as before now take effect, which shows that the disabled state held
  // them back and not a badly formed input.
  click();
  edit.UserKey(Qt::Key_7, QStringLiteral("7"));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(edit.Text(), QStringLiteral("7"));
}

TEST(QtOwnerHookTest, AWorkersCallRunsOnTheOwnerThroughTheEventLoop) {
  QtOwnerHook hook;
  std::atomic<bool> sent{false};
  std::thread::id ran_on;
  QEventLoop loop;
  std::thread worker([&] {
    sent = hook.SendAndWait([&] {
      ran_on = std::this_thread::get_id();
      loop.quit();
    });
  });
  // Only the event loop runs here; the call reaches it by the hook's wake-up alone.
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  // The worker stores its result only after the call has returned to it, which can be later than
  // the end of the loop, so the join must come before the checks.
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(QtOwnerHookTest, ProcessMessagesRunsQueuedCallsAndWindowEvents) {
  QtOwnerHook hook;
  int posted = 0;
  QObject context;
  QMetaObject::invokeMethod(
      &context, [&] { ++posted; }, Qt::QueuedConnection);
  std::atomic<bool> ran{false};
  std::thread worker([&] { hook.SendAndWait([&] { ran = true; }); });
  // The worker's call arrives at an unknown moment and one pass may find nothing, so the pumping
  // repeats until the call has run.
  while (!ran) {
    hook.ProcessMessages();
  }
  worker.join();
  EXPECT_EQ(posted, 1);
}

TEST(ErrorReportTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
  testing::ScopedScriptedModal modal;
  // The answer is queued before the click because the report is shown while click() is still
  // running, and an unanswered box fails the test.
  modal->AnswerMessageBox(mb::IDOK);
  TButton button;
  int after = 0;
  button.OnClick = [&](TButton*) {
    ++after;
    throw std::runtime_error("指定の場所には保存できません");
  };
  button.click();
  ASSERT_EQ(modal->Interactions().size(), 1u);
  const MessageBoxRequest& box = modal->Interactions()[0].message_box;
  EXPECT_EQ(box.text, QStringLiteral("指定の場所には保存できません"));
  EXPECT_EQ(box.flags, mb::kOk | mb::kIconHand);
  // One answer serves one box, and the second click throws again.
  modal->AnswerMessageBox(mb::IDOK);
  button.click();
  EXPECT_EQ(after, 2);
}

}  // namespace
}  // namespace tunedeck
