#pragma once
// The diagnosis's short hints, shown as the status bar's tooltip, in the window's language.
#include <QString>
#include <string>

namespace tunedeck {

// A hint of the diagnosis (its Japanese text, UTF-8) in the language in effect; empty stays
// empty.
QString TranslatedHint(const std::string& hint_ja);

}  // namespace tunedeck
