#include "app/theme/app_theme.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct RoleCase {
  const char* role;
  QColor ColorSchemeRoles::*member;
  quint32 light;
  quint32 dark;
};

class ThemeRoles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(ThemeRoles, MatchBothVariants) {
  const RoleCase& c = GetParam();
  EXPECT_EQ(VeskVpnThemes::light().colors.*c.member, QColor::fromRgba(c.light)) << c.role;
  EXPECT_EQ(VeskVpnThemes::dark().colors.*c.member, QColor::fromRgba(c.dark)) << c.role;
}

INSTANTIATE_TEST_SUITE_P(
    AllRoles, ThemeRoles,
    ::testing::Values(RoleCase{"primary", &ColorSchemeRoles::primary, 0xFF4F46E5, 0xFF818CF8},
                      RoleCase{"onPrimary", &ColorSchemeRoles::onPrimary, 0xFFFFFFFF, 0xFFFFFFFF},
                      RoleCase{"secondary", &ColorSchemeRoles::secondary, 0xFF7C3AED, 0xFFC4B5FD},
                      RoleCase{"onSecondary", &ColorSchemeRoles::onSecondary, 0xFFFFFFFF, 0xFF0F172A},
                      RoleCase{"error", &ColorSchemeRoles::error, 0xFFDC2626, 0xFFF87171},
                      RoleCase{"onError", &ColorSchemeRoles::onError, 0xFFFFFFFF, 0xFF450A0A},
                      RoleCase{"surface", &ColorSchemeRoles::surface, 0xFFFFFFFF, 0xFF12141C},
                      RoleCase{"onSurface", &ColorSchemeRoles::onSurface, 0xFF0F172A, 0xFFF1F5F9},
                      RoleCase{"surfaceContainerHighest", &ColorSchemeRoles::surfaceContainerHighest, 0xFFEEF0F6,
                               0xFF1A1D28},
                      RoleCase{"outline", &ColorSchemeRoles::outline, 0xFFCBD5E1, 0xFF334155},
                      RoleCase{"outlineVariant", &ColorSchemeRoles::outlineVariant, 0xFFE2E8F0, 0xFF1E293B},
                      RoleCase{"background", &ColorSchemeRoles::background, 0xFFFFFFFF, 0xFF121212},
                      RoleCase{"onBackground", &ColorSchemeRoles::onBackground, 0xFF000000, 0xFFFFFFFF},
                      // Unset roles take the toolkit's fallbacks.
                      RoleCase{"onSurfaceVariant", &ColorSchemeRoles::onSurfaceVariant, 0xFF0F172A, 0xFFF1F5F9},
                      RoleCase{"tertiary", &ColorSchemeRoles::tertiary, 0xFF7C3AED, 0xFFC4B5FD}));

QColor at(quint32 rgb, qreal opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

TEST(VeskVpnThemes, ComponentSettings) {
  const VeskTheme l = VeskVpnThemes::light();
  const VeskTheme d = VeskVpnThemes::dark();
  EXPECT_EQ(l.brightness, Brightness::light);
  EXPECT_EQ(d.brightness, Brightness::dark);
  EXPECT_EQ(l.pageBackground, QColor::fromRgba(0xFFF3F4F9));
  EXPECT_EQ(d.pageBackground, QColor::fromRgba(0xFF07080C));
  EXPECT_EQ(l.appBar.background, QColor::fromRgba(0xFFFFFFFF));
  EXPECT_EQ(d.appBar.foreground, QColor::fromRgba(0xFFF1F5F9));
  EXPECT_EQ(l.appBar.titleStyle.weight, 700);
  EXPECT_EQ(d.card.color, QColor::fromRgba(0xFF1A1D28));
  EXPECT_EQ(l.card.radius, 20);
  EXPECT_EQ(l.filledButton.padding, QMarginsF(22, 16, 22, 16));
  EXPECT_EQ(l.filledButton.radius, 14);
  EXPECT_EQ(l.filledButton.labelWeight, 700);
  EXPECT_DOUBLE_EQ(l.filledButton.letterSpacing, 0.2);
  EXPECT_EQ(l.outlinedButton.padding, QMarginsF(20, 14, 20, 14));
  EXPECT_EQ(l.outlinedButton.border, at(0xFFCBD5E1, 0.45));
  EXPECT_EQ(d.outlinedButton.border, at(0xFF334155, 0.5));
  EXPECT_EQ(l.input.fill, at(0xFFEEF0F6, 0.65));
  EXPECT_EQ(d.input.fill, at(0xFF1A1D28, 0.9));
  EXPECT_EQ(l.input.contentPadding, QMarginsF(18, 16, 18, 16));
  EXPECT_EQ(l.input.enabledBorder, at(0xFFCBD5E1, 0.35));
  EXPECT_EQ(d.input.enabledBorder, at(0xFF334155, 0.45));
  EXPECT_EQ(l.input.focusedBorder, QColor::fromRgba(0xFF4F46E5));
  EXPECT_EQ(d.input.focusedBorder, QColor::fromRgba(0xFF818CF8));
  EXPECT_EQ(l.input.focusedBorderWidth, 2);
  EXPECT_EQ(l.divider.color, at(0xFFCBD5E1, 0.2));
  EXPECT_EQ(d.divider.color, at(0xFF334155, 0.35));
  EXPECT_EQ(d.dialog.background, QColor::fromRgba(0xFF1A1D28));
  EXPECT_EQ(l.dialog.radius, 20);
  EXPECT_EQ(l.messageBar.radius, 10);
  EXPECT_EQ(l.messageBar.elevation, 4);
  EXPECT_EQ(l.segmented.radius, 10);
}

TEST(VeskVpnThemes, EveryTextStyleIsOnSurface) {
  for (const VeskTheme& t : {VeskVpnThemes::light(), VeskVpnThemes::dark()}) {
    for (const TextStyle& s : {t.text.titleLarge, t.text.bodyMedium, t.text.labelSmall, t.text.headlineSmall}) {
      EXPECT_EQ(s.color, t.colors.onSurface);
    }
  }
}

TEST(VeskTheme, LerpMovesColoursAndSizesAndFlipsBrightnessHalfWay) {
  const VeskTheme l = VeskVpnThemes::light();
  const VeskTheme d = VeskVpnThemes::dark();
  EXPECT_EQ(VeskTheme::lerp(l, d, 0).colors.primary, l.colors.primary);
  EXPECT_EQ(VeskTheme::lerp(l, d, 1).colors.primary, d.colors.primary);
  const VeskTheme mid = VeskTheme::lerp(l, d, 0.5);
  // #4F46E5 -> #818CF8 half-way.
  EXPECT_EQ(mid.colors.primary, QColor(0x68, 0x69, 0xEF));
  // Alpha moves too: divider 0.2 -> 0.35 opacity.
  EXPECT_NEAR(mid.divider.color.alphaF(), 0.275, 0.01);
  EXPECT_EQ(mid.brightness, Brightness::dark);
  EXPECT_EQ(VeskTheme::lerp(l, d, 0.49).brightness, Brightness::light);

  VeskTheme big = l;
  big.card.radius = 40;
  big.input.contentPadding = QMarginsF(38, 16, 18, 16);
  big.text.bodyLarge.size = 20;
  const VeskTheme quarter = VeskTheme::lerp(l, big, 0.25);
  EXPECT_DOUBLE_EQ(quarter.card.radius, 25);
  EXPECT_DOUBLE_EQ(quarter.input.contentPadding.left(), 23);
  EXPECT_DOUBLE_EQ(quarter.text.bodyLarge.size, 17);
}

}  // namespace
}  // namespace vesk
