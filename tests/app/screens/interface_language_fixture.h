#pragma once

#include <QRegularExpression>
#include <QStringList>

#include "app/foundation/ui_language.h"
#include "tests/app/screens/auth_screen_fixture.h"

namespace vesk::testing {

// Screens built in the interface language a test chooses: Russian unless it installs English, and Russian
// again after the test, as every other test expects.
class InterfaceLanguageTest : public AuthScreenTest {
 protected:
  void TearDown() override {
    AuthScreenTest::TearDown();
    installUiLanguage(UiLanguage::russian);
  }
  static bool install(UiLanguage language) { return installUiLanguage(language); }
};

inline bool hasCyrillic(const QString& text) {
  static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  return text.contains(cyrillic);
}

}  // namespace vesk::testing
