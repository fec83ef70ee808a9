#pragma once

#include <gtest/gtest.h>

#include "app/widgets/theme_controller.h"

namespace vesk::testing {

// Widget tests start in the light theme and leave it light.
class ThemedWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ThemeController::instance().resetTo(ThemeMode::light); }
  void TearDown() override { ThemeController::instance().resetTo(ThemeMode::light); }
  static void useDark() { ThemeController::instance().resetTo(ThemeMode::dark); }
};

}  // namespace vesk::testing
