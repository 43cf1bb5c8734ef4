#pragma once
// Qt's own texts (the file dialog's "Look in", "File name", "Save", "Cancel", the standard
// buttons of boxes) in the window's language, from the translations Qt installs
// (/usr/share/qt6/translations, Debian's qt6-translations-l10n).
#include <string>

class QTranslator;

// Installs Qt's translation for `language` ("ja", as vlx::CurrentLanguage() names it) in the
// application, which owns it; null when the language is the program's own texts' ("" or
// "en") or Qt has none for it, and Qt's texts stay English.
QTranslator* useQtTranslations(const std::string& language);
