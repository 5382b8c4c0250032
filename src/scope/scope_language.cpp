#include "scope/scope_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <string>

namespace tunedeck {

namespace {

std::unique_ptr<QTranslator>& Own() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

std::unique_ptr<QTranslator>& Qt() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

void Remove(std::unique_ptr<QTranslator>& translator) {
  if (translator) {
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
  }
}

std::unique_ptr<QTranslator> Install(const QString& name, const QString& dir) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(name, dir) || !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  return translator;
}

}  // namespace

QString ScopeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty()) {
      return value;
    }
  }
  return QString();
}

bool IsJapaneseLocale(const QString& locale_name) {
  // "ll_CC.codeset@modifier": only the language part counts.
  QString language = locale_name.trimmed();
  for (const QChar stop : {QLatin1Char('_'), QLatin1Char('.'), QLatin1Char('@')}) {
    const qsizetype at = language.indexOf(stop);
    if (at >= 0) {
      language.truncate(at);
    }
  }
  return language.compare(QStringLiteral("ja"), Qt::CaseInsensitive) == 0;
}

bool ChooseScopeJapanese(const std::optional<std::string>& lang, const QString& locale_name) {
  if (lang) {
    return *lang == "ja";
  }
  return IsJapaneseLocale(locale_name);
}

bool SetScopeLanguage(bool japanese) {
  Remove(Own());
  Remove(Qt());
  if (!japanese) {
    return true;
  }
  Own() = Install(QStringLiteral("tunedeck-scope_ja"), QStringLiteral(":/i18n"));
  Qt() = Install(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  return Own() != nullptr && Qt() != nullptr;
}

}  // namespace tunedeck
