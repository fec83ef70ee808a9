#include "app/foundation/ui_language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace vesk {

namespace {

constexpr char kEnglishTranslation[] = ":/vesk/translations/veskvpn_en.qm";

UiLanguage& current() {
  static UiLanguage language = UiLanguage::russian;
  return language;
}

QTranslator*& installedTranslator() {
  static QTranslator* translator = nullptr;
  return translator;
}

}  // namespace

UiLanguage uiLanguage() { return current(); }

QLocale uiLocale() {
  return current() == UiLanguage::english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                          : QLocale(QLocale::Russian, QLocale::Russia);
}

bool installUiLanguage(UiLanguage language) {
  QTranslator*& installed = installedTranslator();
  if (language == UiLanguage::english && !installed) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QString::fromLatin1(kEnglishTranslation))) {
      delete translator;
      return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
  } else if (language == UiLanguage::russian && installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  current() = language;
  return true;
}

}  // namespace vesk
