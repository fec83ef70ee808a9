/*
 * Checks how ThemeAnimator blends one VeskTheme into another and how ThemeController starts such
 * blends. Most steps call seek to jump to a moment of the animation, so the expected colours are
 * exact; a single test lets real time pass. ThemeController is one shared instance, so its fixture
 * puts the light theme back around each test.
 */
#include "app/widgets/theme_animator.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/widgets/theme_controller.h"

namespace vesk {
namespace {

TEST(ThemeAnimator, MovesEveryValueOverTwoHundredMilliseconds) {
  const VeskTheme l = VeskVpnThemes::light(), d = VeskVpnThemes::dark();
  ThemeAnimator animator(l);
  QSignalSpy changed(&animator, &ThemeAnimator::changed);
  animator.animateTo(d);
  EXPECT_TRUE(animator.isRunning());
  // 100 of 200 ms is half way, hence the factor 0.5 in the expected colours; 50 ms below gives 50
  // / 200 = 0.25.
  animator.seek(100);
  EXPECT_EQ(animator.current().colors.surface, lerpColor(l.colors.surface, d.colors.surface, 0.5));
  EXPECT_EQ(animator.current().pageBackground, lerpColor(l.pageBackground, d.pageBackground, 0.5));
  animator.seek(50);
  EXPECT_EQ(animator.current().colors.onSurface, lerpColor(l.colors.onSurface, d.colors.onSurface, 0.25));
  // Brightness has no halfway value: at a quarter of the way it is still the old one, and at the
  // end it is the target's.
  EXPECT_EQ(animator.current().brightness, Brightness::light);
  animator.seek(ThemeAnimator::kDurationMs);
  EXPECT_FALSE(animator.isRunning());
  EXPECT_EQ(animator.current().colors.primary, d.colors.primary);
  EXPECT_EQ(animator.current().brightness, Brightness::dark);
  EXPECT_GE(changed.count(), 3);
}

TEST(ThemeAnimator, ANewTargetMidWayStartsFromWhatIsShown) {
  const VeskTheme l = VeskVpnThemes::light(), d = VeskVpnThemes::dark();
  ThemeAnimator animator(l);
  animator.animateTo(d);
  animator.seek(100);
  // The new run must start from this blended colour; starting from the dark theme would make the
  // surface jump on screen.
  const QColor shown = animator.current().colors.surface;
  animator.animateTo(l);
  EXPECT_EQ(animator.current().colors.surface, shown);
  // Half way again, but between the blended colour and light, so the new run has its full 200 ms.
  animator.seek(100);
  EXPECT_EQ(animator.current().colors.surface, lerpColor(shown, l.colors.surface, 0.5));
}

TEST(ThemeAnimator, RunsOnTheClock) {
  ThemeAnimator animator(VeskVpnThemes::light());
  animator.animateTo(VeskVpnThemes::dark());
  // The limit is far above the animation's length, so a slow machine doesn't fail the test.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !animator.isRunning(); }, 5000));
  EXPECT_EQ(animator.current().colors.surface, VeskVpnThemes::dark().colors.surface);
}

class ThemeControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ThemeController::instance().resetTo(ThemeMode::light); }
  void TearDown() override {
    // Platform brightness is put back as well as the mode, since a dark value left in the shared
    // instance could reach a later test in system mode.
    ThemeController::instance().setPlatformBrightness(Brightness::light);
    ThemeController::instance().resetTo(ThemeMode::light);
  }
};

TEST_F(ThemeControllerTest, ModeChangesAnimate) {
  auto& c = ThemeController::instance();
  c.setThemeMode(ThemeMode::dark);
  EXPECT_TRUE(c.animator().isRunning());
  c.animator().seek(ThemeAnimator::kDurationMs);
  EXPECT_TRUE(c.theme().isDark());
}

TEST_F(ThemeControllerTest, PlatformBrightnessCountsOnlyInSystemMode) {
  auto& c = ThemeController::instance();
  c.setPlatformBrightness(Brightness::dark);
  // In light mode the platform's change must not even start an animation, but it is remembered:
  // switching to system below turns the theme dark.
  EXPECT_FALSE(c.animator().isRunning());
  EXPECT_FALSE(c.theme().isDark());

  c.setThemeMode(ThemeMode::system);
  c.animator().seek(ThemeAnimator::kDurationMs);
  EXPECT_TRUE(c.theme().isDark());
  c.setPlatformBrightness(Brightness::light);
  EXPECT_TRUE(c.animator().isRunning());
  c.animator().seek(ThemeAnimator::kDurationMs);
  EXPECT_FALSE(c.theme().isDark());
}

}  // namespace
}  // namespace vesk
