#pragma once

#include <QLocale>

namespace vesk {

// The language the interface shows. The texts in the code are the Russian ones; English comes from the
// compiled translation (:/vesk/translations/veskvpn_en.qm).
enum class UiLanguage { russian, english };

// The language the screens are built in; Russian until installUiLanguage() chose another.
UiLanguage uiLanguage();

// Numbers, dates and sizes are written the way this locale writes them (ru_RU or en_US).
QLocale uiLocale();

// Makes `language` the interface's language: loads or removes the English translation. Screens built before
// keep their texts. False, and Russian stays, when the English translation cannot be loaded.
bool installUiLanguage(UiLanguage language);

// For texts that need more than a translation, such as a Russian plural form chosen by the count.
inline bool uiIsEnglish() { return uiLanguage() == UiLanguage::english; }

}  // namespace vesk
