#include "app/foundation/language_choice.h"

#include <QSettings>

#include "app/services/storage_service.h"

namespace vesk {

namespace {
constexpr char kSystem[] = "system";
constexpr char kRussian[] = "ru";
constexpr char kEnglish[] = "en";
}  // namespace

QLocale systemInterfaceLocale() {
  const QStringList preferred = QLocale::system().uiLanguages();
  return preferred.isEmpty() ? QLocale::system() : QLocale(preferred.first());
}

UiLanguage resolveUiLanguage(LanguageChoice choice, const QLocale& systemLocale) {
  switch (choice) {
    case LanguageChoice::russian:
      return UiLanguage::russian;
    case LanguageChoice::english:
      return UiLanguage::english;
    case LanguageChoice::system:
      break;
  }
  return systemLocale.language() == QLocale::Russian ? UiLanguage::russian : UiLanguage::english;
}

LanguagePreference::LanguagePreference(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

LanguageChoice LanguagePreference::choice() const {
  const QString stored = StorageService::openPlainSettings(settingsFile_)->value(QLatin1String(kKey)).toString();
  if (stored == QLatin1String(kRussian)) return LanguageChoice::russian;
  if (stored == QLatin1String(kEnglish)) return LanguageChoice::english;
  return LanguageChoice::system;
}

void LanguagePreference::setChoice(LanguageChoice choice) const {
  const auto settings = StorageService::openPlainSettings(settingsFile_);
  const char* value = choice == LanguageChoice::russian   ? kRussian
                      : choice == LanguageChoice::english ? kEnglish
                                                          : kSystem;
  settings->setValue(QLatin1String(kKey), QString::fromLatin1(value));
  settings->sync();
}

}  // namespace vesk
