// The window in each language: the texts that change, the words that stay, message boxes and
// the status bar's hints, and every caption whole and clear of its neighbours.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/finding_hints.h"
#include "app/form.h"
#include "app/msg_box.h"
#include "app/title_form.h"
#include "core/doctor/diagnosis.h"
#include "ui/language.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

// Runs each test once in Japanese and once in English and holds what the forms show against a pair
// of strings, one per language. The fixture switches the language and points the program's folder
// and the configuration folder at a temporary one before a test body starts, so forms must be
// built in the body; teardown resets that shared state. A common check walks a form's widgets for
// leftover Japanese and for captions that are cut or overlap. Where a test compares with a plain
// string, the text must be the same in both languages.
struct Texts {
  const char* ja;
  const char* en;
};

// Japanese, fullwidth and ideographic characters: none may be left in the English window.
bool HasJapanese(const QString& text) {
  // U+3000 is the ideographic space; kana, kanji and fullwidth forms such as Ｌ (U+FF2C) lie above
  // it. The bullet of the English notice (U+2022) lies below and passes.
  for (const QChar c : text) {
    if (c.unicode() >= 0x3000) {
      return true;
    }
  }
  return false;
}

// Every text a widget shows: its caption and its tooltip.
QStringList TextsOf(const QWidget& widget) {
  // The tooltip goes in even when empty, so the list always has an entry; a widget that is neither
  // label nor button yields its tooltip alone.
  QStringList texts{widget.toolTip()};
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    texts << label->text();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
    texts << button->text();
  }
  return texts;
}

class WindowLanguageTest : public ::testing::TestWithParam<UiLanguage> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs without its folder or in the
    // wrong language.
    ASSERT_TRUE(folder_.isValid());
    SetExecutableDir(folder_.path());
    qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toLocal8Bit());
    ASSERT_TRUE(SetUiLanguage(GetParam())) << "a translation did not load";
  }
  // The environment variable belongs to the process, not to the fixture, so it must not outlive
  // the test. folder_ is deleted only after this, when the fixture is destroyed.
  void TearDown() override {
    SetUiLanguage(UiLanguage::kJapanese);
    SetExecutableDir(QString());
    qunsetenv("XDG_CONFIG_HOME");
  }

  bool English() const { return GetParam() == UiLanguage::kEnglish; }
  QString Expected(const Texts& texts) const {
    return QString::fromUtf8(English() ? texts.en : texts.ja);
  }
  std::string Path(const char* name) const { return (folder_.path() + "/" + name).toStdString(); }
  // Call it before the form is built. Binary mode keeps each \r\n as given, and the temporary
  // stream closes at the end of the statement, so the file is complete on return.
  void WriteIni(const std::string& text) const {
    std::ofstream(Path("Tunedeck.ini"), std::ios::binary) << text;
  }

  // In English no widget shows a Japanese character; no caption is cut (when `check_fit`) and
  // none runs into a neighbour.
  void ExpectWholeAndApart(const QWidget& window, bool check_fit = true) const {
    // findChildren goes through all levels but leaves out the window itself, so parentWidget()
    // below is never null.
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
      SCOPED_TRACE(widget->objectName().toStdString() + " " +
                   TextsOf(*widget).join(QLatin1Char('|')).toStdString());
      if (English()) {
        EXPECT_FALSE(HasJapanese(TextsOf(*widget).join(QString())));
      }
      const auto* label = qobject_cast<const QLabel*>(widget);
      const bool check = qobject_cast<const QCheckBox*>(widget) != nullptr ||
                         qobject_cast<const QRadioButton*>(widget) != nullptr;
      // Other widgets, push buttons among them, are checked for language only, though they still
      // count as neighbours below.
      if (label == nullptr && !check) {
        continue;
      }
      // A label needs the width of its text in its own font; a check box or radio button also
      // needs room for its indicator, which sizeHint() includes.
      const int needed = label != nullptr ? label->fontMetrics().horizontalAdvance(label->text())
                                          : widget->sizeHint().width();
      if (check_fit) {
        EXPECT_LE(needed, widget->width()) << "cut";
      }
      EXPECT_LE(widget->geometry().right(), widget->parentWidget()->width()) << "past its panel";
      // geometry() is relative to the parent, so only widgets with the same parent can be
      // compared. The parent's children may include objects that are no widgets, hence the cast.
      for (const QObject* object : widget->parentWidget()->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(object);
        if (sibling == nullptr || sibling == widget) {
          continue;
        }
        // Only the drawn text counts: a label's box may reach further than its text.
        QRect drawn = widget->geometry();
        if (label != nullptr) {
          // Keeps the left edge: a label at x = 10 with a 200 pixel box and 60 pixels of text
          // counts as 10 to 69. Text wider than its box counts in full, even when `check_fit` is
          // off.
          drawn.setWidth(needed);
        }
        EXPECT_FALSE(drawn.intersects(sibling->geometry()))
            << "runs into " << sibling->objectName().toStdString() << " "
            << TextsOf(*sibling).join(QLatin1Char('|')).toStdString();
      }
    }
  }

  QTemporaryDir folder_;
};

TEST_P(WindowLanguageTest, MainWindowCaptionsAndTooltips) {
  TForm1 form;
  using Get = std::function<QString(const TForm1&)>;
  // Turns a pointer to a member into a getter, so one table can hold captions, tooltips and button
  // texts and read them from the form when each row runs.
  const auto caption = [](TLabel* TForm1::*label) {
    return Get([label](const TForm1& f) { return (f.*label)->text(); });
  };
  const auto tip = [](TSpeedButton* TForm1::*button) {
    return Get([button](const TForm1& f) { return (f.*button)->toolTip(); });
  };
  const auto text = [](TSpeedButton* TForm1::*button) {
    return Get([button](const TForm1& f) { return (f.*button)->text(); });
  };
  const struct {
    Get get;
    Texts texts;
  } cases[] = {
      {caption(&TForm1::Label6), {"ＣＯＭＭ", "COMM"}},
      {caption(&TForm1::Label5), {"ＩＤ", "ID"}},
      {caption(&TForm1::Label7), {"ＭＯＶＥ", "MOVE"}},
      {caption(&TForm1::Label1), {"ストレッチ", "Stretch"}},
      {caption(&TForm1::Label2), {"スピード", "Speed"}},
      {caption(&TForm1::Label43), {"オフセット", "Offset"}},
      {caption(&TForm1::Label30), {"ストレッチ１", "Stretch 1"}},
      {caption(&TForm1::Label31), {"スピード１", "Speed 1"}},
      {caption(&TForm1::Label32), {"ストレッチ２", "Stretch 2"}},
      {caption(&TForm1::Label33), {"スピード２", "Speed 2"}},
      {caption(&TForm1::Label34), {"ストレッチ３", "Stretch 3"}},
      {caption(&TForm1::Label35), {"スピード３", "Speed 3"}},
      {caption(&TForm1::Label36), {"パンチ", "Punch"}},
      {caption(&TForm1::Label37), {"デッドバンド", "Dead band"}},
      {caption(&TForm1::Label38), {"ダンピング", "Damping"}},
      {caption(&TForm1::Label39), {"プロテククション", "Protection"}},
      {caption(&TForm1::Label40), {"リバース", "Reverse"}},
      {caption(&TForm1::Label3), {"PWM禁止", "PWM disable"}},
      {caption(&TForm1::Label41), {"リミッタ(Ｌ)", "Limiter (L)"}},
      {caption(&TForm1::Label42), {"リミッタ(Ｒ)", "Limiter (R)"}},
      {text(&TForm1::OFFSET_DEC), {"＜", "<"}},
      {text(&TForm1::OFFSET_INC), {"＞", ">"}},
      {tip(&TForm1::PROGRAM_BTN), {"PROGRAM: 書き込み", "PROGRAM: write to the device"}},
      {tip(&TForm1::READ_BTN), {"READ: 読み込み", "READ: read from the device"}},
      {tip(&TForm1::RESET_BTN), {"RESET: 初期値", "RESET: factory values"}},
      {tip(&TForm1::OpenBtn), {"OPEN: ファイルを開く", "OPEN: open a file"}},
      {tip(&TForm1::SaveBtn), {"SAVE: ファイルに保存", "SAVE: save to a file"}},
      {tip(&TForm1::EXIT_BTN), {"EXIT: 終了", "EXIT: quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.ja);
    EXPECT_EQ(c.get(form), Expected(c.texts));
  }
  ExpectWholeAndApart(form);
}

TEST_P(WindowLanguageTest, StatusWordsAndTheCaptionStayAndTheHintFollows) {
  // A port that cannot open: its status word, and the diagnosis as the status bar's tooltip.
  WriteIni("[Corvn]\r\nCommPort=1\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM1=/nonexistent/tty\r\n\r\n");
  // Declared before the form, so it is destroyed after it and covers the form's whole life, from
  // FormCreate to close.
  testing::ScopedScriptedModal modal;
  TForm1 form;
  form.FormCreate(&form);
  EXPECT_EQ(form.windowTitle(), "Tunedeck for Orlix2.0 V1.2");
  EXPECT_EQ(form.StatusText(), "COM1 NG");
  EXPECT_EQ(form.StatusHint(),
            Expected({"ポートが見つかりません（USBアダプタの接続を確認）",
                      "Port not found (check that the USB adapter is plugged in)"}));
  EXPECT_EQ(form.Button1->text(), "WRITE");
  EXPECT_EQ(form.Free->text(), "FREE");
  EXPECT_EQ(form.Label8->text(), "SET1");
  EXPECT_EQ(form.RCV_OFF->text(), "OFF");
  // Of the words checked here, only this first entry of the ID list depends on the language.
  EXPECT_EQ(form.IdNumber->itemText(0), Expected({"what number", "ID?"}));
  EXPECT_EQ(form.CommPort->itemText(0), "OFF");
  // The choice must be set before the handler is called; item 0 is the "OFF" checked above.
  form.CommPort->SetItemIndex(0);
  form.CommPortCloseUp(&form);
  EXPECT_EQ(form.StatusText(), "COM OFF");
  // READ before an ID is chosen: the hint says to choose or detect it.
  form.READ_BTNClick(&form);
  EXPECT_EQ(form.StatusText(), "READ NG");
  EXPECT_EQ(form.StatusHint(), Expected({"IDを選ぶか、IDリストを開いて検出してください",
                                         "choose the ID, or open the ID list to detect it"}));
  form.close();
}

TEST_P(WindowLanguageTest, EveryDiagnosisHintHasItsTranslation) {
  // A hint reworded in the diagnosis without its translation would show in Japanese here.
  for (int code = 0; code <= static_cast<int>(FindingCode::kLowLatencyOff); ++code) {
    // The loop goes through the codes by number, so a code added after kLowLatencyOff is covered
    // only once the bound is moved to it.
    const std::string source = FindingHintJa(static_cast<FindingCode>(code));
    SCOPED_TRACE(source);
    const QString shown = TranslatedHint(source);
    if (English()) {
      // Needed beside the next check: an empty text holds no Japanese and would pass that one.
      EXPECT_FALSE(shown.isEmpty());
      EXPECT_FALSE(HasJapanese(shown)) << shown.toStdString();
    } else {
      EXPECT_EQ(shown, QString::fromStdString(source));
    }
  }
  EXPECT_EQ(TranslatedHint(""), QString());
}

TEST_P(WindowLanguageTest, StartupNoticeSaysTheSameInEitherLanguage) {
  TTitleForm notice;
  const struct {
    QString shown;
    Texts texts;
  } cases[] = {
      {notice.windowTitle(), {"注意：必ずお読み下さい。", "Caution: be sure to read this."}},
      {notice.Label2->text(),
       {"本ソフトを正しく使用しないと、機器に誤った設定がされる危険があります。",
        "Used wrongly, this software can put wrong settings into the device."}},
      {notice.Label3->text(),
       {"・以下の対応機器以外は接続しないで下さい。",
        "• Connect no devices other than the supported ones below."}},
      {notice.Label4->text(), {"サーボモーター\u3000RX-7721", "Servo motor RX-7721"}},
      {notice.Label5->text(), {"サーボモーター\u3000RX-7720", "Servo motor RX-7720"}},
      {notice.Label6->text(), {"モータードライバー\u3000DX-318", "Motor driver DX-318"}},
      {notice.Label7->text(),
       {"・同じIDの機器を複数同時に接続しないで下さい。",
        "• Never connect several devices with the same ID at once."}},
      {notice.ShowSw->text(),
       {"次回からこのメッセージを表示しない", "Do not show this message again"}},
      {notice.Button1->text(), {"OK", "OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.ja);
    EXPECT_EQ(c.shown, Expected(c.texts));
  }
  // The size is the same for both languages, so a longer translation has to fit the existing
  // boxes; the notice does not grow for it.
  EXPECT_EQ(notice.size(), QSize(383, 151));
  // The Japanese notice keeps the boxes it is drawn for, pinned by its own test (the stand-in
  // font runs two pixels past the last line's box); a translated line must fit.
  ExpectWholeAndApart(notice, /*check_fit=*/English());
}

TEST_P(WindowLanguageTest, MessageBoxesAndTheirCaptions) {
  testing::ScopedScriptedModal modal;
  // Returns the latest box, so call it only after one has been shown; back() on an empty list is
  // undefined.
  const auto box = [&] { return modal->Interactions().back().message_box; };
  // The answer is queued before the call that opens the box, here and in every case below.
  modal->AnswerMessageBox(mb::IDOK);
  MsgBox(3, 2, 0, 0, QStringLiteral("x"));
  EXPECT_EQ(box().caption, Expected({"エラー", "Error"}));
  modal->AnswerMessageBox(mb::IDOK);
  MsgBox(1, 2, 2, 0, QString());
  EXPECT_EQ(box().caption, Expected({"情報", "Information"}));
  EXPECT_EQ(box().text, Expected({"DATA NAMEの変更ができます", "The DATA NAME can be changed"}));
  // An English row stays English in both.
  modal->AnswerMessageBox(mb::IDOK);
  MsgBox(0, 2, 0, 1, QString());
  EXPECT_EQ(box().caption, "Warning");

  // The parameter file's boxes: a place that cannot be written, a file to be replaced.
  TForm1 form;
  form.LoadDefaults();
  // The folder "none" is never created, so the save fails. One click uses up two answers: the file
  // dialog's, then the error box's.
  modal->AnswerFileDialog(FileDialogResult{true, QString::fromStdString(Path("none/a.VXP")), 1});
  modal->AnswerMessageBox(mb::IDOK);
  form.SaveBtn->click();
  EXPECT_EQ(box().caption, Expected({"エラー", "Error"}));
  EXPECT_EQ(box().text,
            Expected({"指定の場所には保存できません", "Cannot save to the chosen location"}));

  std::ofstream(Path("b.VXP")) << "[Corvane]\r\n";
  // The name is chosen without an extension and the question below names b.VXP: the check for an
  // existing file must use the completed name, not the typed one.
  modal->AnswerFileDialog(FileDialogResult{true, QString::fromStdString(Path("b")), 1});
  modal->AnswerMessageBox(mb::IDNO);
  form.SaveBtn->click();
  EXPECT_EQ(box().caption, Expected({"確認", "Question"}));
  EXPECT_EQ(box().text, QString::fromStdString(Path("b.VXP")) +
                            Expected({" は既に存在します。\n上書きしますか？",
                                      " already exists.\nDo you want to replace it?"}));
}

TEST_P(WindowLanguageTest, QtsOwnButtonsFollowTheLanguage) {
  // These texts come from Qt, not from the forms, and the box is never shown. The & marks the
  // shortcut letter, which the Japanese texts add in brackets.
  QMessageBox box(QMessageBox::Question, QString(), QString(),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), Expected({"はい(&Y)", "&Yes"}));
  EXPECT_EQ(box.button(QMessageBox::No)->text(), Expected({"いいえ(&N)", "&No"}));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), Expected({"キャンセル", "Cancel"}));
}

// The language code becomes the end of each test's name, so it must be unique and made of
// characters googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Languages, WindowLanguageTest,
                         ::testing::Values(UiLanguage::kJapanese, UiLanguage::kEnglish),
                         [](const auto& info) { return LanguageCode(info.param).toStdString(); });

}  // namespace
}  // namespace tunedeck
