/*
 * Checks the startup notice at two levels: the form as built, and the call that shows it. The form
 * tests construct TTitleForm directly and read its geometry, texts, fonts, window flags and focus
 * chain without showing it. The others call RunStartupNotice with a substitute modal seam in
 * place, so a script or an exception stands in for the user. They follow the flag from argument to
 * return value and use a QPointer to see that the dialog is gone once the call ends.
 */
#include "app/title_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <stdexcept>

#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

// Expected look of one control, found by its object name. The geometry is x, y, width, height in
// the parent's coordinates: Label2 at {4, 8, 372, 12} ends at x 376, inside the 383-pixel window.
struct ControlCase {
  const char* name;
  QRect geometry;
  const char* text;
  bool bold;
};

TEST(TitleFormTest, ControlsAtTheirPlacesWithTheirTexts) {
  TTitleForm form;
  const ControlCase cases[] = {
      {"Label2",
       {4, 8, 372, 12},
       "本ソフトを正しく使用しないと、機器に誤った設定がされる危険があります。",
       false},
      {"Label3", {28, 32, 232, 12}, "・以下の対応機器以外は接続しないで下さい。", false},
      {"Label4", {56, 48, 155, 12}, "サーボモーター\u3000RX-7721", true},
      {"Label5", {56, 60, 155, 12}, "サーボモーター\u3000RX-7720", true},
      {"Label6", {56, 72, 170, 12}, "モータードライバー\u3000DX-318", true},
      {"Label7", {28, 100, 249, 12}, "・同じIDの機器を複数同時に接続しないで下さい。", false},
      {"Button1", {296, 120, 75, 25}, "OK", false},
      {"ShowSw", {4, 128, 213, 17}, "次回からこのメッセージを表示しない", false},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    // Stays null for a widget that is neither label nor button, which then fails the text
    // comparison.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
    }
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(widget->font().bold(), c.bold);
    EXPECT_EQ(widget->font().pixelSize(), 12);
    // QFontInfo reports the font really used, so a silent substitution for a missing family fails
    // here.
    EXPECT_EQ(QFontInfo(widget->font()).family(), "IPAPGothic");
  }
  // An ideographic space is easily mistaken for an ordinary one in printed output, so it is
  // checked by code point.
  EXPECT_EQ(form.Label4->text().count(QChar(0x3000)), 1);
  EXPECT_FALSE(form.Label4->text().contains(QLatin1Char(' ')));
  EXPECT_EQ(form.Label2->palette().color(QPalette::WindowText), QColor(Qt::black));
  EXPECT_EQ(form.findChild<QWidget*>("Button1"), form.Button1);
  EXPECT_EQ(form.findChild<QWidget*>("ShowSw"), form.ShowSw);
  EXPECT_FALSE(form.ShowSw->isChecked());
}

TEST(TitleFormTest, FixedCentredWindowWithOkThenCheckBoxInTabOrder) {
  TTitleForm form;
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("注意：必ずお読み下さい。"));
  EXPECT_EQ(form.size(), QSize(383, 151));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Halving odd sizes rounds, so the centres may differ by one pixel on one axis.
  EXPECT_LE((form.geometry().center() - centre).manhattanLength(), 1);

  std::vector<QWidget*> tab_order;
  // The focus chain is a ring that leads back to the form, which ends the loop.
  for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) {
      tab_order.push_back(w);
    }
  }
  EXPECT_EQ(tab_order, (std::vector<QWidget*>{form.Button1, form.ShowSw}));
}

enum class Close { Ok, CloseBox };

// The way of closing must not affect the answer: a tick followed by the close box still gives
// false, although the dialog result is Rejected.
struct NoticeCase {
  bool tick;
  Close close;
  bool expected;  // the new FStartMsg
};

TEST(RunStartupNoticeTest, ReturnsTheNegatedTickAndDestroysTheNotice) {
  const NoticeCase cases[] = {
      {false, Close::Ok, true},
      {true, Close::Ok, false},
      {true, Close::CloseBox, false},
      {false, Close::CloseBox, true},
  };
  // Outlives the loop, so the notice cannot vanish merely because its parent was destroyed.
  QWidget owner;
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "tick " << c.tick << " close box " << (c.close == Close::CloseBox));
    testing::ScopedScriptedModal modal;
    QPointer<QDialog> shown;
    modal->AnswerDialog([&](QDialog& d) {
      shown = &d;
      auto* notice = qobject_cast<TTitleForm*>(&d);
      // A failed ASSERT leaves only this lambda; the test body carries on after RunStartupNotice.
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->parentWidget(), &owner);
      EXPECT_FALSE(notice->ShowSw->isChecked());
      EXPECT_EQ(notice->focusWidget(), notice->Button1);
      notice->ShowSw->setChecked(c.tick);
      if (c.close == Close::Ok) {
        notice->Button1->click();
      } else {
        notice->close();
      }
    });
    EXPECT_EQ(RunStartupNotice(&owner, true), c.expected);
    ASSERT_EQ(modal->Interactions().size(), 1u);
    EXPECT_EQ(modal->Interactions()[0].result,
              c.close == Close::Ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_TRUE(shown.isNull()) << "the notice outlived its step";
  }
}

TEST(RunStartupNoticeTest, NotShownWhenSwitchedOff) {
  testing::ScopedScriptedModal modal;  // any interaction would fail the test
  EXPECT_FALSE(RunStartupNotice(nullptr, false));
  EXPECT_TRUE(modal->Interactions().empty());
}

// A seam whose dialog fails to show.
class ThrowingModal : public ModalSeam {
 public:
  int MessageBox(QWidget*, const QString&, const QString&, unsigned) override { return 0; }
  int ExecDialog(QDialog& dialog) override {
    // Recorded before the throw, since the caller destroys the dialog while the exception unwinds.
    shown = &dialog;
    reached = qobject_cast<TTitleForm*>(&dialog) != nullptr;
    throw std::runtime_error("cannot show");
  }
  FileDialogResult FileDialog(QWidget*, const FileDialogRequest&) override { return {}; }
  QPointer<QDialog> shown;
  bool reached = false;
};

TEST(RunStartupNoticeTest, NoticeIsDestroyedWhenShowingThrows) {
  auto seam = std::make_unique<ThrowingModal>();
  // Taken before the move empties seam. It is valid only while the seam is installed, so its
  // checks come before the previous one is restored.
  ThrowingModal* throwing = seam.get();
  auto previous = SetModal(std::move(seam));
  EXPECT_THROW(RunStartupNotice(nullptr, true), std::runtime_error);
  EXPECT_TRUE(throwing->reached);
  EXPECT_TRUE(throwing->shown.isNull()) << "the notice outlived the failure";
  SetModal(std::move(previous));
}

}  // namespace
}  // namespace tunedeck
