/*
 * Picks the interface language and swaps the Qt translators that put it into effect. LangArgument
 * and MessagesLocaleName give values in the form ChooseLanguage takes; it tries the argument, the
 * saved setting and the locale in that order and changes nothing itself. SetUiLanguage does the
 * change: it drops the translators of the previous call, records the language and installs new
 * ones. The language and both translators live in one static object, which CurrentUiLanguage
 * reads.
 */
#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace tunedeck {

namespace {

struct Installed {
  UiLanguage language = UiLanguage::kJapanese;
  std::unique_ptr<QTranslator> own;  // the program's texts; none in their source language
  std::unique_ptr<QTranslator> qt;   // Qt's dialogs and standard buttons
};

// Built on first use, so the language reads as Japanese until SetUiLanguage has run.
Installed& State() {
  static Installed state;
  return state;
}

void Remove(std::unique_ptr<QTranslator>& translator) {
  if (translator) {
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
  }
}

// Loads and installs a translator; none when the file is missing or Qt refuses it.
std::unique_ptr<QTranslator> Install(const QString& name, const QString& dir) {
  auto translator = std::make_unique<QTranslator>();
  // A translator that fails either step is destroyed on return, so a non-null result is always one
  // that Qt has accepted.
  if (!translator->load(name, dir) || !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  return translator;
}

}  // namespace

QString LanguageCode(UiLanguage language) {
  return language == UiLanguage::kEnglish ? QStringLiteral("en") : QStringLiteral("ja");
}

std::optional<UiLanguage> ParseLanguageCode(const QString& code) {
  const QString lower = code.trimmed().toLower();
  if (lower == QStringLiteral("ja")) {
    return UiLanguage::kJapanese;
  }
  if (lower == QStringLiteral("en")) {
    return UiLanguage::kEnglish;
  }
  return std::nullopt;
}

QString LocaleLanguage(const QString& locale_name) {
  QString language = locale_name.trimmed();
  // Each cut shortens what the earlier ones left, and a missing separator cuts nothing:
  // "ja_JP.UTF-8" becomes "ja" at the underscore, "C.UTF-8" becomes "C" at the dot.
  for (const QChar stop : {QLatin1Char('_'), QLatin1Char('.'), QLatin1Char('@')}) {
    const qsizetype at = language.indexOf(stop);
    if (at >= 0) {
      language.truncate(at);
    }
  }
  return language;
}

UiLanguage LanguageForLocale(const QString& locale_name) {
  const QString language = LocaleLanguage(locale_name);
  // "C" and "POSIX" must match exactly, while "ja" matches in any letter case.
  if (language.isEmpty() || language == QStringLiteral("C") ||
      language == QStringLiteral("POSIX") ||
      language.compare(QStringLiteral("ja"), Qt::CaseInsensitive) == 0) {
    return UiLanguage::kJapanese;
  }
  return UiLanguage::kEnglish;
}

QString MessagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(variable);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (!value.isEmpty()) {
      return value;
    }
  }
  return QString();
}

std::optional<QString> LangArgument(const QStringList& arguments) {
  std::optional<QString> value;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--lang")) {
      // The value is consumed here, so it is not read as an option itself. A trailing "--lang"
      // gives an empty string rather than none, and also replaces an earlier value.
      value = i + 1 < arguments.size() ? arguments[++i] : QString();
    } else if (argument.startsWith(QStringLiteral("--lang="))) {
      value = argument.mid(7);
    }
  }
  return value;
}

UiLanguage ChooseLanguage(const std::optional<QString>& lang_argument, const QString& settings_lang,
                          const QString& locale_name) {
  // An argument that does not parse, such as "fr" or an empty one, falls through to the saved
  // setting.
  if (lang_argument) {
    if (const std::optional<UiLanguage> chosen = ParseLanguageCode(*lang_argument)) {
      return *chosen;
    }
  }
  if (const std::optional<UiLanguage> saved = ParseLanguageCode(settings_lang)) {
    return *saved;
  }
  return LanguageForLocale(locale_name);
}

bool SetUiLanguage(UiLanguage language, const QString& name, UiLanguage source) {
  Installed& state = State();
  // Both old translators go first, so switching to the source language leaves no translation of
  // the program's texts behind.
  Remove(state.own);
  Remove(state.qt);
  state.language = language;
  const QString code = LanguageCode(language);
  bool ok = true;
  if (language != source) {
    // For English and the default name this loads "tunedeck_en" from the embedded resources.
    state.own = Install(name + QLatin1Char('_') + code, QStringLiteral(":/i18n"));
    ok = state.own != nullptr;
  }
  state.qt =
      Install(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  // Qt's own texts are written in English: its English file may well be empty, and Qt then
  // refuses it, which is no failure.
  return ok && (state.qt != nullptr || language == UiLanguage::kEnglish);
}

UiLanguage CurrentUiLanguage() {
  return State().language;
}

}  // namespace tunedeck
