#pragma once

#include "app/foundation/ui_language.h"
#include "tests/app/screens/auth_screen_fixture.h"
#include "tests/app/translation/cyrillic.h"

namespace vesk::testing {

// Screens built in the interface language a test chooses: Russian unless it installs English, and Russian
// again after the test, as every other test expects.
class ScreenLanguageTest : public AuthScreenTest {
 protected:
  void TearDown() override {
    AuthScreenTest::TearDown();
    installUiLanguage(UiLanguage::russian);
  }
  static bool install(UiLanguage language) { return installUiLanguage(language); }
};

}  // namespace vesk::testing
