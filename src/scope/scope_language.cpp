/*
 * Decides whether the scope speaks Japanese or English and applies the choice through the shared
 * language helpers.
 */
#include "scope/scope_language.h"

#include <string>

#include "ui/language.h"

namespace tunedeck {

QString ScopeLocaleName() {
  return MessagesLocaleName();
}

bool IsJapaneseLocale(const QString& locale_name) {
  return LocaleLanguage(locale_name).compare(QStringLiteral("ja"), Qt::CaseInsensitive) == 0;
}

// A given `lang` settles it without a look at the locale: "ja" is Japanese, other text is English.
bool ChooseScopeJapanese(const std::optional<std::string>& lang, const QString& locale_name) {
  if (lang) {
    return *lang == "ja";
  }
  return IsJapaneseLocale(locale_name);
}

bool SetScopeLanguage(bool japanese) {
  return SetUiLanguage(japanese ? UiLanguage::kJapanese : UiLanguage::kEnglish,
                       QStringLiteral("tunedeck-scope"), UiLanguage::kEnglish);
}

}  // namespace tunedeck
