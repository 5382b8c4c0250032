// The control behaviours the window relies on, each on its own widget.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <vector>

#include "qt_app.h"
#include "ui/buttons.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/panel.h"

namespace tunedeck {
namespace {

// A shown, active window, so focus changes deliver their events as they do on a desktop.
class ActiveWindow : public ::testing::Test {
 protected:
  // Activation arrives as an event, so events are run until the window is active. The loop stops
  // after 50 tries, and the assertion then ends the test before its body runs, instead of letting
  // focus checks fail for an unrelated reason.
  void SetUp() override {
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    for (int i = 0; i < 50 && QApplication::activeWindow() != &window; ++i) {
      QApplication::processEvents();
    }
    ASSERT_EQ(QApplication::activeWindow(), &window);
  }
  // Parent of the controls under test. They are locals of the test body and so are destroyed
  // before this member, which keeps Qt from deleting them a second time as children.
  QWidget window;
};

// The handler follows the tick, not the mouse: a change made by code fires it as well, and setting
// the value it already has does not.
TEST(CheckBoxTest, ClickFiresOnEveryChangeOfTheTickWhoeverMakesIt) {
  TCheckBox box;
  std::vector<bool> clicks;
  box.OnClick = [&](TCheckBox* sender) { clicks.push_back(sender->Checked()); };
  box.SetChecked(true);
  box.SetChecked(true);  // no change, no click
  box.click();           // the user's click
  // The click before this has already cleared the tick, so this is no change either and adds
  // nothing to the list.
  box.SetChecked(false);
  box.click();
  EXPECT_EQ(clicks, (std::vector<bool>{true, false, true}));
}

// Both groups sit in the same window, so a grouping by window would clear b_off when a_on is
// clicked.
TEST(RadioButtonTest, ButtonsAreGroupedByTheirParentPanel) {
  QWidget window;
  TPanel first(&window, TPanel::Bevel::kNone);
  TPanel second(&window, TPanel::Bevel::kNone);
  // Declared after their panels, so they are destroyed first and no parent deletes a local.
  TRadioButton a_on(&first), a_off(&first), b_on(&second), b_off(&second);
  a_off.SetChecked(true);
  b_off.SetChecked(true);

  a_on.click();
  EXPECT_TRUE(a_on.Checked());
  EXPECT_FALSE(a_off.Checked());
  EXPECT_TRUE(b_off.Checked()) << "a button of another panel changed";
  EXPECT_FALSE(b_on.Checked());

  // Setting a button from code clears its neighbour just as a click does.
  b_on.SetChecked(true);
  EXPECT_FALSE(b_off.Checked());
  EXPECT_TRUE(a_on.Checked());
}

// Starts with four entries, indexes 0 to 3, and COM1 at index 1 selected.
class ComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* text : {"OFF", "COM1", "COM2", "COM3"}) {
      combo.addItem(QString::fromLatin1(text));
    }
    combo.SetItemIndex(1);
    combo.OnCloseUp = [this](TComboBox* sender) { closeups.push_back(sender->ItemIndex()); };
  }
  TComboBox combo;
  // The selected index as read inside OnCloseUp, one for each call. It shows both how often the
  // handler ran and that the choice was already in place by then.
  std::vector<int> closeups;
};

TEST_F(ComboBoxTest, TakesNoTypedTextAndOutOfRangeSelectsNothing) {
  EXPECT_FALSE(combo.isEditable());
  // One past the last entry, 3.
  combo.SetItemIndex(4);
  EXPECT_EQ(combo.ItemIndex(), -1);
  // Selects a real entry again, so that the next call has something to clear. Without it the -1
  // could be left over from the call before.
  combo.SetItemIndex(2);
  combo.SetItemIndex(-5);
  EXPECT_EQ(combo.ItemIndex(), -1);
}

// UserCloseUp without an index closes on the entry already selected, here 1. Handlers therefore
// run for an unchanged choice too and must cope with being called twice for the same entry.
TEST_F(ComboBoxTest, CloseUpFiresOnEveryCloseChangedOrNotAfterTheChoice) {
  combo.UserCloseUp();   // same entry again
  combo.UserCloseUp(3);  // another entry
  combo.UserCloseUp(3);
  EXPECT_EQ(closeups, (std::vector<int>{1, 3, 3}));
}

TEST_F(ComboBoxTest, ARealPopupFiresOneCloseUpHoweverItCloses) {
  combo.show();
  std::vector<int> dropdowns;
  combo.OnDropDown = [&](TComboBox*) { dropdowns.push_back(1); };

  combo.showPopup();
  ASSERT_TRUE(combo.view()->isVisible());
  // Moves the highlight in the list alone; the entry becomes the choice when Enter closes the
  // popup.
  combo.view()->setCurrentIndex(combo.model()->index(2, 0));
  // Choosing an entry with Enter in the list closes it through hidePopup.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(combo.view(), &enter);
  // Runs what is still queued before checking, so a second close-up arriving late would be caught
  // as well.
  QApplication::processEvents();
  EXPECT_EQ(closeups, std::vector<int>{2});

  // Closing the popup window itself (a click outside it) bypasses hidePopup.
  closeups.clear();
  combo.showPopup();
  ASSERT_TRUE(combo.view()->isVisible());
  // No new entry was chosen, so the handler reports 2 again.
  combo.view()->window()->close();
  QApplication::processEvents();
  EXPECT_EQ(closeups, std::vector<int>{2});
  EXPECT_EQ(dropdowns.size(), 2u);

  // Closing it again with nothing open fires nothing.
  closeups.clear();
  combo.hidePopup();
  QApplication::processEvents();
  EXPECT_TRUE(closeups.empty());
}

// From index 1 the key moves to 2. Code that acts on OnCloseUp alone will not hear of this change.
TEST_F(ComboBoxTest, ArrowKeysOnTheClosedListChangeTheEntryWithoutACloseUp) {
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(&combo, &down);
  EXPECT_EQ(combo.ItemIndex(), 2);
  EXPECT_TRUE(closeups.empty());
}

TEST_F(ComboBoxTest, TheOpenListShowsTheRowsAskedFor) {
  // The four entries of the fixture and these 29 make 33, as many as the list is asked to show.
  for (int i = 4; i < 33; ++i) {
    combo.addItem(QString::number(i));
  }
  combo.SetDropDownCount(33);
  combo.show();
  combo.showPopup();
  const QAbstractItemView* view = combo.view();
  const int row = view->sizeHintForRow(0);
  // Compares pixel heights and allows three rows less than asked for. That is still far above the
  // ten rows a QComboBox shows by default.
  EXPECT_GE(view->height(), 30 * row) << "fewer rows shown than asked for";
  combo.hidePopup();
}

// The handler gets the key by reference, and setting it to 0 stops the key from reaching the text.
// Letters come as capitals whatever was typed, so 'x' arrives as 'X'. Return and the keypad's
// Enter both arrive as 13, and Escape as 27.
TEST(EditTest, KeyDownGetsTheVirtualKeyAndCanSwallowIt) {
  TEdit edit;
  std::vector<int> keys;
  edit.OnKeyDown = [&](TEdit* sender, int& key, Qt::KeyboardModifiers) {
    EXPECT_EQ(sender, &edit);
    keys.push_back(key);
    if (key == 'X') {
      key = 0;
    }
  };
  edit.UserKey(Qt::Key_4, QStringLiteral("4"));
  edit.UserKey(Qt::Key_X, QStringLiteral("x"));  // swallowed
  edit.UserEnter();
  edit.UserKey(Qt::Key_Enter, QStringLiteral("\r"), Qt::KeypadModifier);
  edit.UserKey(Qt::Key_Escape);
  EXPECT_EQ(keys, (std::vector<int>{'4', 'X', 13, 13, 27}));
  EXPECT_EQ(edit.Text(), QStringLiteral("4"));
}

// Unlike OnKeyDown, this handler gets the character as typed, so case matters. Setting it to 0
// drops it and another value takes its place: 1, a, b becomes "1B".
TEST(EditTest, KeyPressGetsTheCharacterAndCanSwallowOrReplaceIt) {
  TEdit edit;
  std::vector<char> chars;
  edit.OnKeyPress = [&](TEdit*, char& ch) {
    chars.push_back(ch);
    if (ch == 'a') {
      ch = 0;
    } else if (ch == 'b') {
      ch = 'B';
    }
  };
  edit.UserKey(Qt::Key_1, QStringLiteral("1"));
  edit.UserKey(Qt::Key_A, QStringLiteral("a"));
  edit.UserKey(Qt::Key_B, QStringLiteral("b"));
  edit.UserEnter();
  // An arrow key yields no character, so the handler is not called; Enter does yield one, 13.
  edit.UserKey(Qt::Key_Left);  // no character
  EXPECT_EQ(chars, (std::vector<char>{'1', 'a', 'b', 13}));
  EXPECT_EQ(edit.Text(), QStringLiteral("1B"));
}

// The box filters nothing itself: full-width digits, spaces and signs stay as set. Checking the
// content is left to whoever reads the text.
TEST(EditTest, KeepsItsSizeAndTakesAnyText) {
  TEdit edit;
  edit.setFixedSize(38, 20);
  edit.SetText(QStringLiteral("４２ abc -$7F"));
  EXPECT_EQ(edit.Text(), QStringLiteral("４２ abc -$7F"));
  // A font far too tall for 20 pixels must not make the box grow.
  edit.setFont(QFont(edit.font().family(), 30));
  EXPECT_EQ(edit.size(), QSize(38, 20));
}

TEST_F(ActiveWindow, ExitFiresWhenTheFocusMovesToAnotherControl) {
  TEdit edit(&window);
  TPanel panel(&window);
  TSpeedButton button(&window);
  int exits = 0;
  edit.OnExit = [&](TEdit*) { ++exits; };
  int clicks = 0;
  button.OnClick = [&](TSpeedButton*) { ++clicks; };
  // The window is already on screen, and Qt does not show children added after that by itself. A
  // hidden control could not take the focus.
  edit.show();
  panel.show();
  button.show();

  edit.setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(edit.hasFocus());
  // A flat button acts without taking the focus, so nothing exits.
  button.click();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(edit.hasFocus());
  EXPECT_EQ(exits, 0);

  // The panel takes the focus when asked, and the box runs its exit handling.
  panel.setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(panel.hasFocus());
  EXPECT_EQ(exits, 1);

  // Another window taking the focus is no exit.
  edit.setFocus(Qt::MouseFocusReason);
  QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&edit, &away);
  EXPECT_EQ(exits, 1);
}

TEST_F(ActiveWindow, AClickOnAFlatButtonLeavesTheFocusWhereItWas) {
  TEdit edit(&window);
  TSpeedButton button(&window);
  button.setGeometry(100, 0, 33, 20);
  edit.show();
  button.show();
  edit.setFocus(Qt::MouseFocusReason);
  int clicks = 0;
  button.OnClick = [&](TSpeedButton*) { ++clicks; };
  // Sends the click through the mouse handling, where Qt would move the focus for a control that
  // accepts it. The call to click() in the test above skips that step. The point lies inside the
  // 33 by 20 button.
  testing::SendClick(button, QPointF(10, 10));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(edit.hasFocus());
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

TEST(StatusBarTest, OnePanelHoldsTheStatusText) {
  TStatusBar bar;
  bar.SetText(QStringLiteral("COM3 OK"));
  EXPECT_EQ(bar.Text(), QStringLiteral("COM3 OK"));
  // A null string clears the text.
  bar.SetText(QString());
  EXPECT_TRUE(bar.Text().isEmpty());
}

// The label has no layout here, so the width comes from the label itself. Bold is only required
// not to be narrower, as a font need not grow wider in bold.
TEST(LabelTest, SizesItselfToItsCaption) {
  TLabel label;
  label.SetCaption(QStringLiteral("ID"));
  const int narrow = label.width();
  label.SetCaption(QStringLiteral("プロテククション"));
  EXPECT_GT(label.width(), narrow);
  const int plain = label.width();
  label.SetBold(true);
  EXPECT_GE(label.width(), plain);
}

}  // namespace
}  // namespace tunedeck
