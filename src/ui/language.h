#pragma once
// The windows' language: Japanese or English. Chosen at start-up from --lang, else the settings
// file's "Lang", else the locale; put into effect by installing the translators of a program's
// own texts (embedded as :/i18n/<name>_<language>.qm) and of Qt's own dialogs.
#include <QString>
#include <QStringList>
#include <optional>

namespace tunedeck {

enum class UiLanguage { kJapanese, kEnglish };

// "ja" or "en".
QString LanguageCode(UiLanguage language);
// "ja" or "en" (any letter case); none for anything else.
std::optional<UiLanguage> ParseLanguageCode(const QString& code);

// The language part of a locale name "ll_CC.codeset@modifier" ("ll"), blanks trimmed.
QString LocaleLanguage(const QString& locale_name);
// The language for a locale name as the environment spells it ("ja_JP.UTF-8", "de_DE", "C"):
// Japanese for Japanese and when no locale is set (empty, "C", "POSIX", "C.UTF-8"), so a plain
// start shows the window as it is written; English for every other language.
UiLanguage LanguageForLocale(const QString& locale_name);
// The locale that decides the language of messages: LC_ALL, else LC_MESSAGES, else LANG.
QString MessagesLocaleName();

// The VALUE of "--lang VALUE" or "--lang=VALUE" (the last one given; empty when VALUE is
// missing), or none.
std::optional<QString> LangArgument(const QStringList& arguments);

// What the window starts in: a valid --lang, else a valid "Lang" from the settings file, else
// the locale's language. Unknown values are passed over.
UiLanguage ChooseLanguage(const std::optional<QString>& lang_argument, const QString& settings_lang,
                          const QString& locale_name);

// Puts `language` into effect for every text shown from now on: the program's own texts, written
// in `source` and translated in :/i18n/<name>_<language>.qm, and Qt's dialogs. Replaces the
// translators of an earlier call. False when a translation could not be loaded (the texts it
// covers stay as they are written).
bool SetUiLanguage(UiLanguage language, const QString& name = QStringLiteral("tunedeck"),
                   UiLanguage source = UiLanguage::kJapanese);
UiLanguage CurrentUiLanguage();

}  // namespace tunedeck
