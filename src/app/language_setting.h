#pragma once
// The language the user chose with --lang, as the settings file keeps it.
#include <QString>

namespace tunedeck {

// "Lang" of section "Corvn" in the settings file (SettingsFilePath()); empty when there is none
// or the file cannot be read.
QString SettingsLanguage();

}  // namespace tunedeck
