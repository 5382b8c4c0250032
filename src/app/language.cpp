#include "app/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "app/form.h"
#include "core/ini/ini_file.h"

namespace tunedeck {

namespace {

struct Installed {
  UiLanguage language = UiLanguage::kJapanese;
  std::unique_ptr<QTranslator> own;  // our texts; none in Japanese, their source language
  std::unique_ptr<QTranslator> qt;   // Qt's dialogs and standard buttons
};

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

UiLanguage LanguageForLocale(const QString& locale_name) {
  // "ll_CC.codeset@modifier": only the language part counts.
  QString language = locale_name.trimmed();
  for (const QChar stop : {QLatin1Char('_'), QLatin1Char('.'), QLatin1Char('@')}) {
    const qsizetype at = language.indexOf(stop);
    if (at >= 0) {
      language.truncate(at);
    }
  }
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
      value = i + 1 < arguments.size() ? arguments[++i] : QString();
    } else if (argument.startsWith(QStringLiteral("--lang="))) {
      value = argument.mid(7);
    }
  }
  return value;
}

UiLanguage ChooseLanguage(const std::optional<QString>& lang_argument, const QString& settings_lang,
                          const QString& locale_name) {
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

QString SettingsLanguage() {
  try {
    const IniFile ini(QFile::encodeName(SettingsFilePath()).toStdString());
    return QString::fromStdString(ini.ReadString("Corvn", "Lang", ""));
  } catch (const IniFileError&) {
    return QString();  // the start-up reports an unreadable file; the locale decides here
  }
}

bool SetUiLanguage(UiLanguage language) {
  Installed& state = State();
  Remove(state.own);
  Remove(state.qt);
  state.language = language;
  const QString qt_dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (language == UiLanguage::kEnglish) {
    state.own = Install(QStringLiteral("tunedeck_en"), QStringLiteral(":/i18n"));
    // Qt's own texts are written in English: its English file may well be empty, and Qt then
    // refuses it, which is no failure.
    state.qt = Install(QStringLiteral("qtbase_en"), qt_dir);
    return state.own != nullptr;
  }
  // Our texts are written in Japanese; only Qt's need translating.
  state.qt = Install(QStringLiteral("qtbase_ja"), qt_dir);
  return state.qt != nullptr;
}

UiLanguage CurrentUiLanguage() {
  return State().language;
}

}  // namespace tunedeck
