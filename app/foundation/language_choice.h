#pragma once

#include <QLocale>
#include <QString>

#include "app/foundation/ui_language.h"

namespace vesk {

// The user's choice of interface language; system follows the system's locale.
enum class LanguageChoice { system, russian, english };

// The locale of the system's first preferred interface language (Windows' display language; on Linux
// LANGUAGE, LC_MESSAGES or LANG), which may differ from the one its numbers and dates are written in.
QLocale systemInterfaceLocale();

// Russian for a Russian system locale, English for any other.
UiLanguage resolveUiLanguage(LanguageChoice choice, const QLocale& systemLocale = systemInterfaceLocale());

// The choice kept beside the other plain values ("system", "ru", "en"); an unknown or unreadable value reads
// as following the system. Read and written at once: the start needs it before the first screen.
class LanguagePreference {
 public:
  static constexpr auto kKey = "veskvpn_ui_language";

  // Plain values in the INI file at `settingsFile` (the platform store when empty), as StorageService.
  explicit LanguagePreference(QString settingsFile = {});

  LanguageChoice choice() const;
  void setChoice(LanguageChoice choice) const;

 private:
  QString settingsFile_;
};

}  // namespace vesk
