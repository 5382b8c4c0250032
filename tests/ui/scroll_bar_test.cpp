// The scroll bar the editor and the live controls rely on: clamping, change events only on a
// real change, scroll events for user actions with a rewritable proposal, and an end of scroll
// after each action.
#include "ui/scroll_bar.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <utility>
#include <vector>

#include "qt_app.h"

namespace tunedeck {
namespace {

// The defaulted comparison lets whole vectors of calls be compared in one expectation, order
// included.
struct ScrollCall {
  TScrollCode code;
  int proposed;
  bool operator==(const ScrollCall&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScrollCall. A failed comparison then prints codes and positions.
void PrintTo(const ScrollCall& c, std::ostream* os) {
  *os << "{" << c.code << "," << c.proposed << "}";
}

class ScrollBarTest : public ::testing::Test {
 protected:
  // Position 5 in a range of 1 to 10 leaves room both ways. The handlers are attached after the
  // range and position are set, so both lists start empty.
  void SetUp() override {
    bar.SetRange(1, 10);
    bar.SetPosition(5);
    bar.OnChange = [this](TScrollBar* sender) {
      EXPECT_EQ(sender, &bar);
      changes.push_back(sender->Position());
    };
    bar.OnScroll = [this](TScrollBar*, TScrollCode code, int& pos) {
      // The proposal is recorded before the answer can rewrite it, so the list holds what the bar
      // proposed and not what it finally took.
      calls.push_back({code, pos});
      if (answer) {
        pos = answer(code, pos);
      }
    };
  }

  TScrollBar bar;
  std::vector<int> changes;
  std::vector<ScrollCall> calls;
  // While this is empty, the handler leaves the proposal as it is.
  std::function<int(TScrollCode, int)> answer;
};

TEST_F(ScrollBarTest, DefaultsArePlainHorizontalBarOfGivenSize) {
  TScrollBar fresh;
  EXPECT_EQ(fresh.orientation(), Qt::Horizontal);
  EXPECT_EQ(fresh.size(), QSize(118, 18));
  EXPECT_EQ(fresh.singleStep(), 1);
  EXPECT_EQ(fresh.pageStep(), 1);
}

TEST_F(ScrollBarTest, ProgramPositionsAreClampedAndChangeOnlyWhenTheyDiffer) {
  struct Case {
    int set;
    int expected;
    bool fires;
  };
  // Each row starts where the one before it ended, so the order matters. The first 7 moves the bar
  // from 5 and fires, the second finds it there already. Then 100 is clamped to 10 and fires,
  // while 11 is clamped to the same 10 and does not.
  const Case cases[] = {{7, 7, true},  {7, 7, false}, {100, 10, true}, {11, 10, false},
                        {-5, 1, true}, {0, 1, false}, {1, 1, false},   {10, 10, true}};
  for (const Case& c : cases) {
    changes.clear();
    bar.SetPosition(c.set);
    EXPECT_EQ(bar.Position(), c.expected) << "set " << c.set;
    EXPECT_EQ(changes, c.fires ? std::vector<int>{c.expected} : std::vector<int>{})
        << "set " << c.set;
  }
  EXPECT_TRUE(calls.empty()) << "program positions reached OnScroll";
}

TEST_F(ScrollBarTest, NarrowingTheRangeClampsThePositionAsAChange) {
  bar.SetPosition(9);
  changes.clear();
  // The position 9 lies outside the new range of 1 to 6, so it moves to 6 and fires one change,
  // without any scroll event.
  bar.SetMax(6);
  EXPECT_EQ(bar.Position(), 6);
  EXPECT_EQ(changes, std::vector<int>{6});
  EXPECT_TRUE(calls.empty());
}

TEST_F(ScrollBarTest, EachUserActionProposesItsPositionAndTheBarTakesIt) {
  struct Case {
    TScrollCode code;
    int thumb;
    int proposed;
  };
  // With the bar at 5 and both steps 1, line and page actions propose 4 or 6. The thumb value
  // counts for scTrack and scPosition; 50 is already clamped to 10 when the handler sees it.
  const Case cases[] = {{scLineUp, 0, 4},   {scLineDown, 0, 6}, {scPageUp, 0, 4},
                        {scPageDown, 0, 6}, {scTrack, 8, 8},    {scTrack, 50, 10},
                        {scPosition, 3, 3}, {scTop, 0, 1},      {scBottom, 0, 10}};
  for (const Case& c : cases) {
    // The position is reset before the lists are cleared, because the reset itself fires a change
    // when the last case left the bar elsewhere.
    bar.SetPosition(5);
    calls.clear();
    changes.clear();
    bar.UserScroll(c.code, c.thumb);
    EXPECT_EQ(calls, (std::vector<ScrollCall>{{c.code, c.proposed}})) << "code " << c.code;
    EXPECT_EQ(bar.Position(), c.proposed) << "code " << c.code;
    EXPECT_EQ(changes, std::vector<int>{c.proposed}) << "code " << c.code;
  }
}

TEST_F(ScrollBarTest, TheHandlersAnswerBecomesThePositionClamped) {
  // The handler is offered 6 and answers 100; the bar takes 10 and fires a single change.
  answer = [](TScrollCode, int) { return 100; };
  bar.UserScroll(scLineDown);
  EXPECT_EQ(bar.Position(), 10);
  EXPECT_EQ(changes, std::vector<int>{10});

  // Answering the current position keeps the bar still and fires no change.
  changes.clear();
  // The bar stands at 10 here, so both the line up and the drag to 2 are refused by answering 10.
  answer = [this](TScrollCode, int) { return bar.Position(); };
  bar.UserScroll(scLineUp);
  bar.UserScroll(scTrack, 2);
  EXPECT_EQ(bar.Position(), 10);
  EXPECT_TRUE(changes.empty());
}

TEST_F(ScrollBarTest, AHandlerThatSetsThePositionItselfKeepsIt) {
  // The live handlers store the proposal themselves, then leave it as their answer.
  answer = [this](TScrollCode, int pos) {
    // This moves the bar to 9 and fires the change. The answer of 9 that follows finds nothing to
    // move, so the change is counted once, and setting the position adds no second scroll call.
    bar.SetPosition(pos);
    return pos;
  };
  bar.UserScroll(scTrack, 9);
  EXPECT_EQ(bar.Position(), 9);
  EXPECT_EQ(changes, std::vector<int>{9});
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ScrollBarTest, AnActionHandledInsideAnotherStartsNoStrayScroll) {
  // A handler that pumps messages can meet the next queued action inside itself; the inner one
  // is turned away (it answers the current position) and the outer one goes on.
  int depth = 0;
  answer = [&](TScrollCode, int pos) {
    // The outer call enters at depth 0 and starts the inner one, which enters at depth 1 and
    // answers 5, where the bar still stands. The decrement below brings the depth back to 0 once
    // both are done.
    if (depth++ == 0) {
      bar.UserScroll(scLineDown);
    } else {
      pos = bar.Position();
    }
    --depth;
    return pos;
  };
  bar.UserScroll(scLineDown);
  // Both calls propose 6, because the bar does not move until the outer handler has returned. An
  // inner action that took effect would break this or the final position.
  EXPECT_EQ(calls, (std::vector<ScrollCall>{{scLineDown, 6}, {scLineDown, 6}}));
  EXPECT_EQ(bar.Position(), 6);
}

TEST_F(ScrollBarTest, EndOfScrollFollowsEachMouseAndKeyAction) {
  bar.resize(118, 18);
  // Three pixels in from the right edge, at half the height, is a point on the arrow that scrolls
  // towards the maximum.
  const QPointF right_arrow(bar.width() - 3, bar.height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, right_arrow, right_arrow, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, right_arrow, right_arrow, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &press);
  QCoreApplication::sendEvent(&bar, &release);
  // The press moves the bar from 5 to 6, and the release ends the scroll at the position reached.
  EXPECT_EQ(calls, (std::vector<ScrollCall>{{scLineDown, 6}, {scEndScroll, 6}}));

  calls.clear();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent repeat_up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QKeyEvent key_up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &key);
  QCoreApplication::sendEvent(&bar, &repeat_up);  // auto-repeat: the key is still down
  QCoreApplication::sendEvent(&bar, &key);
  QCoreApplication::sendEvent(&bar, &key_up);
  // The two presses take the bar from 6 to 5 and then 4. The auto-repeat release between them adds
  // no end of scroll; only the real release does.
  EXPECT_EQ(calls, (std::vector<ScrollCall>{{scLineUp, 5}, {scLineUp, 4}, {scEndScroll, 4}}));

  calls.clear();
  // A wheel turn of -120 is one notch and counts as one line, from 4 to 5. The single event brings
  // both the step and the end of scroll, as a wheel has no release.
  QWheelEvent wheel(QPointF(10, 9), QPointF(10, 9), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&bar, &wheel);
  EXPECT_EQ(calls, (std::vector<ScrollCall>{{scLineDown, 5}, {scEndScroll, 5}}));

  // The other keys of a scroll bar, each a complete action.
  const std::pair<int, ScrollCall> keys[] = {{Qt::Key_Right, {scLineDown, 6}},
                                             {Qt::Key_PageUp, {scPageUp, 5}},
                                             {Qt::Key_PageDown, {scPageDown, 6}},
                                             {Qt::Key_Home, {scTop, 1}},
                                             {Qt::Key_End, {scBottom, 10}}};
  // The position carries over from row to row, starting at the 5 left by the wheel: 6, 5, 6, 1,
  // 10. Reordering the rows changes the expected proposals.
  for (const auto& [qt_key, call] : keys) {
    calls.clear();
    QKeyEvent down(QEvent::KeyPress, qt_key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, qt_key, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &down);
    QCoreApplication::sendEvent(&bar, &up);
    EXPECT_EQ(calls, (std::vector<ScrollCall>{call, {scEndScroll, call.proposed}})) << qt_key;
  }
}

TEST_F(ScrollBarTest, TheEndOfScrollAnswerIsTakenToo) {
  // Only the end of scroll is rewritten. The line down moves the bar to 6, the end then proposes
  // 6, and the answer 2 becomes the position.
  answer = [](TScrollCode code, int pos) { return code == scEndScroll ? 2 : pos; };
  bar.UserScroll(scLineDown);
  bar.UserScroll(scEndScroll);
  EXPECT_EQ(calls.back(), (ScrollCall{scEndScroll, 6}));
  EXPECT_EQ(bar.Position(), 2);
}

}  // namespace
}  // namespace tunedeck
