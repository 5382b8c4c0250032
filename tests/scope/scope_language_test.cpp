// The scope's language: the locale's choice, and the window in Japanese with no caption cut.
#include "scope/scope_language.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "scope/scope_window.h"
#include "scope/teach_dialog.h"
#include "ui/qt_app.h"

namespace tunedeck {
namespace {

// Checks how the language is chosen, then builds the window and the teach dialog in Japanese and
// measures their captions. The language is set before each window is constructed, and the last
// window shows that switching back works.
TEST(ScopeLanguageTest, JapaneseOnlyForAJapaneseLocaleOrLang) {
  struct Case {
    std::optional<std::string> lang;
    const char* locale;
    bool japanese;
  };
  // A given lang wins over the locale in both directions. Without one, the language part must be
  // exactly "ja" in either case: "JA_jp" passes, while "jam_JM" shares the two letters and does
  // not.
  const Case cases[] = {
      {std::nullopt, "ja_JP.UTF-8", true},
      {std::nullopt, "ja", true},
      {std::nullopt, "JA_jp", true},
      {std::nullopt, "jam_JM", false},
      {std::nullopt, "en_US.UTF-8", false},
      {std::nullopt, "C", false},
      {std::nullopt, "", false},
      {"en", "ja_JP.UTF-8", false},
      {"ja", "de_DE", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseScopeJapanese(c.lang, QString::fromUtf8(c.locale)), c.japanese)
        << c.locale << " " << c.lang.value_or("-");
  }
}

// Every button and one-line label at least as wide as its text needs.
void ExpectNothingCut(QWidget& widget) {
  for (QAbstractButton* button : widget.findChildren<QAbstractButton*>()) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  for (QLabel* label : widget.findChildren<QLabel*>()) {
    // A wrapping label may be narrower than its hint, as its text moves to another line.
    if (!label->wordWrap()) {
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
  }
}

TEST(ScopeLanguageTest, TheWindowAndTheTeachTableInJapaneseCutNoCaption) {
  ASSERT_TRUE(SetScopeLanguage(true));
  {
    ScopeWindow window;
    window.show();
    EXPECT_EQ(window.scan->text(), QStringLiteral("スキャン"));
    EXPECT_EQ(window.pause->text(), QStringLiteral("一時停止"));
    ExpectNothingCut(window);
    window.PauseClicked();  // the longer caption of the pair
    ExpectNothingCut(window);

    // A range of 7000 to 7400 is too narrow to teach from, so the row carries a refusal note in
    // column 5.
    LimitProposal refused = ProposeLimits(1, ObservedRange{7000, 7200, 7400, 10, 0});
    TeachDialog dialog({{refused, ParameterBlock{}}}, &window);
    dialog.show();
    EXPECT_EQ(dialog.write->text(), QStringLiteral("リミットを書き込む"));
    EXPECT_TRUE(dialog.table->item(0, 5)->text().startsWith(QStringLiteral("拒否")));
    ExpectNothingCut(dialog);
  }
  // The setting outlives the windows above, so it is put back to English here.
  ASSERT_TRUE(SetScopeLanguage(false));
  ScopeWindow english;
  EXPECT_EQ(english.scan->text(), QStringLiteral("Scan"));
}

}  // namespace
}  // namespace tunedeck
