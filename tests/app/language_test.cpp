// Which language the window starts in: --lang, the settings file, the locale; and the settings
// key kept only when the user chose.
#include "ui/language.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>

#include "app/form.h"
#include "app/language_setting.h"
#include "core/ini/ini_file.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

constexpr UiLanguage kJa = UiLanguage::kJapanese;
constexpr UiLanguage kEn = UiLanguage::kEnglish;

// A codeset after the dot changes nothing, so C.UTF-8 still counts as no locale. Custom and jv_ID
// begin like C and ja but give English, so a test of the first letter alone would fail here.
TEST(LanguageTest, TheLocaleGivesJapaneseForJapaneseAndForNoLocale) {
  const struct {
    const char* locale;
    UiLanguage language;
  } cases[] = {
      {"", kJa},           {"C", kJa},           {"POSIX", kJa},
      {"C.UTF-8", kJa},    {"ja_JP.UTF-8", kJa}, {"ja_JP.eucJP", kJa},
      {"ja", kJa},         {"en_US.UTF-8", kEn}, {"en_GB", kEn},
      {"de_DE@euro", kEn}, {"fr_FR.UTF-8", kEn}, {"jv_ID", kEn},
      {"Custom", kEn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LanguageForLocale(QString::fromLatin1(c.locale)), c.language);
  }
}

TEST(LanguageTest, TheMessagesLocaleFollowsThePosixOrder) {
  // The index into this list is also the index into saved, had and each case's values.
  const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  QByteArray saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether it
    // was set is noted apart.
    had[i] = qEnvironmentVariableIsSet(names[i]);
    saved[i] = qgetenv(names[i]);
  }
  const struct {
    const char* values[3];  // LC_ALL, LC_MESSAGES, LANG; nullptr: unset
    const char* expected;
  } cases[] = {
      {{nullptr, nullptr, nullptr}, ""},
      {{nullptr, nullptr, "de_DE.UTF-8"}, "de_DE.UTF-8"},
      {{nullptr, "ja_JP.UTF-8", "de_DE.UTF-8"}, "ja_JP.UTF-8"},
      {{"C", "ja_JP.UTF-8", "de_DE.UTF-8"}, "C"},
      {{"", "", "en_US.UTF-8"}, "en_US.UTF-8"},  // empty counts as unset
  };
  for (const auto& c : cases) {
    // Each case sets or clears all three variables, so nothing carries over from the machine or
    // from the case before.
    for (int i = 0; i < 3; ++i) {
      c.values[i] != nullptr ? qputenv(names[i], c.values[i]) : qunsetenv(names[i]);
    }
    EXPECT_EQ(MessagesLocaleName(), QString::fromLatin1(c.expected));
  }
  // The environment belongs to the whole process. The checks above are EXPECTs, which do not leave
  // the function, so the old values are put back even after a failure.
  for (int i = 0; i < 3; ++i) {
    had[i] ? qputenv(names[i], saved[i]) : qunsetenv(names[i]);
  }
}

TEST(LanguageTest, LangArgumentTakesTheLastValue) {
  EXPECT_EQ(LangArgument({}), std::nullopt);
  EXPECT_EQ(LangArgument({"-v", "--trace", "t.log"}), std::nullopt);
  EXPECT_EQ(LangArgument({"--lang", "en"}), QString("en"));
  EXPECT_EQ(LangArgument({"--lang=ja", "-v"}), QString("ja"));
  EXPECT_EQ(LangArgument({"--lang", "ja", "--lang=en"}), QString("en"));
  // --lang with no value gives an empty string, not nullopt; ChooseLanguage passes over it as it
  // does over an unknown code.
  EXPECT_EQ(LangArgument({"--lang"}), QString());
}

TEST(LanguageTest, TheArgumentBeatsTheSettingsWhichBeatTheLocale) {
  const struct {
    std::optional<QString> argument;
    const char* settings;
    const char* locale;
    UiLanguage language;
  } cases[] = {
      {std::nullopt, "", "C", kJa},
      {std::nullopt, "", "en_US.UTF-8", kEn},
      {std::nullopt, "en", "C", kEn},
      {std::nullopt, "ja", "en_US.UTF-8", kJa},
      {std::nullopt, "EN", "ja_JP.UTF-8", kEn},
      {QString("en"), "ja", "ja_JP.UTF-8", kEn},
      {QString("ja"), "en", "en_US.UTF-8", kJa},
      // Unknown values are passed over, not taken as either language.
      {QString("fr"), "en", "C", kEn},
      {QString(), "", "en_US.UTF-8", kEn},
      {std::nullopt, "de", "C", kJa},
      {QString("xx"), "yy", "ja_JP", kJa},
  };
  // With {fr, en, C} the argument is no known code, so the setting decides; the locale alone would
  // have given Japanese.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.argument.value_or("(none)").toStdString() << " / "
                                      << c.settings << " / " << c.locale);
    EXPECT_EQ(
        ChooseLanguage(c.argument, QString::fromLatin1(c.settings), QString::fromLatin1(c.locale)),
        c.language);
  }
  // Upper and lower case are the same here, but the whole word must match: a word that merely
  // starts with en is no code.
  EXPECT_EQ(ParseLanguageCode("En"), kEn);
  EXPECT_EQ(ParseLanguageCode("english"), std::nullopt);
}

TEST(LanguageTest, AMissingTranslationIsReportedAndTheSourceLanguageNeedsNone) {
  // A missing file yields false, yet the language still changes, as the next line shows.
  EXPECT_FALSE(SetUiLanguage(kEn, QStringLiteral("no-such-program")));
  EXPECT_EQ(CurrentUiLanguage(), kEn);
  // A program written in English needs no file of its own for English.
  EXPECT_TRUE(SetUiLanguage(kEn, QStringLiteral("no-such-program"), kEn));
  EXPECT_FALSE(SetUiLanguage(kJa, QStringLiteral("no-such-program"), kEn));
  EXPECT_TRUE(SetUiLanguage(kEn));
  EXPECT_EQ(QCoreApplication::translate("tunedeck::MsgBox", "エラー"), "Error");
  EXPECT_TRUE(SetUiLanguage(kJa));
  EXPECT_EQ(CurrentUiLanguage(), kJa);
  EXPECT_EQ(QCoreApplication::translate("tunedeck::MsgBox", "エラー"), QString::fromUtf8("エラー"));
}

class LanguageSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a folder, path() would be empty and IniPath() would point at the root directory; a
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(folder_.isValid());
    SetExecutableDir(folder_.path());
    qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toLocal8Bit());
  }
  void TearDown() override {
    // Both settings outlive the fixture, but the folder they name is deleted with folder_.
    SetExecutableDir(QString());
    qunsetenv("XDG_CONFIG_HOME");
  }
  std::string IniPath() const { return (folder_.path() + "/Tunedeck.ini").toStdString(); }
  void WriteIni(const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is complete before a
    // form reads it; binary mode keeps \r\n as written.
    std::ofstream(IniPath(), std::ios::binary) << text;
  }
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Starts and closes the window as a run with `arguments` would.
  void Run(const QStringList& arguments) {
    // Declared before the form, so it is in place during construction and FormCreate and is
    // destroyed after the form.
    testing::ScopedScriptedModal modal;
    TForm1 form(arguments);
    form.FormCreate(&form);
    form.close();
  }

  QTemporaryDir folder_;
};

TEST_F(LanguageSettingTest, TheKeyIsWrittenOnlyWhenTheUserChose) {
  WriteIni("[Corvn]\r\nCommPort=0\r\nStartMsg=0\r\n\r\n");
  Run({});
  EXPECT_EQ(ReadIni().find("Lang"), std::string::npos) << ReadIni();
  EXPECT_EQ(SettingsLanguage(), QString());

  Run({"--lang", "fr"});  // not a language: nothing kept
  EXPECT_EQ(ReadIni().find("Lang"), std::string::npos) << ReadIni();

  Run({"--lang=en"});
  EXPECT_EQ(IniFile(IniPath()).ReadString("Corvn", "Lang", ""), "en");
  EXPECT_EQ(SettingsLanguage(), "en");

  // A later plain run keeps the choice; a new choice replaces it.
  Run({});
  EXPECT_EQ(SettingsLanguage(), "en");
  Run({"--lang", "ja"});
  EXPECT_EQ(SettingsLanguage(), "ja");
  // The default passed here is true, so false can only come from the StartMsg=0 written at the
  // start.
  EXPECT_EQ(IniFile(IniPath()).ReadBool("Corvn", "StartMsg", true), false) << "others kept";
}

TEST_F(LanguageSettingTest, AnUnreadableSettingsFileLeavesTheChoiceToTheLocale) {
  // A folder in the file's place cannot be read as a file.
  ASSERT_TRUE(QDir(folder_.path()).mkdir("Tunedeck.ini"));
  // The answer is the same empty string as for a missing key, so ChooseLanguage goes on to the
  // locale.
  EXPECT_EQ(SettingsLanguage(), QString());
}

}  // namespace
}  // namespace tunedeck
