#pragma once
// The scope's language: written in English, shown in Japanese on a Japanese locale (or with
// --lang ja). Our texts and Qt's own dialogs change together.
#include <QString>
#include <optional>

namespace tunedeck {

// The locale that decides the language of messages: LC_ALL, else LC_MESSAGES, else LANG.
QString ScopeLocaleName();
// Japanese for a Japanese locale ("ja", "ja_JP.UTF-8"); English for every other one, and for
// none ("", "C", "POSIX").
bool IsJapaneseLocale(const QString& locale_name);
// `lang` ("ja" or "en") when given, else the locale's language: true for Japanese.
bool ChooseScopeJapanese(const std::optional<std::string>& lang, const QString& locale_name);

// Japanese (true) or English texts from now on: installs or removes the translators. False when
// a translation could not be loaded; the texts it covers stay English.
bool SetScopeLanguage(bool japanese);

}  // namespace tunedeck
