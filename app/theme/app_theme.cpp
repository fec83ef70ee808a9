#include "app/theme/app_theme.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

QColor argb(quint32 v) { return QColor::fromRgba(v); }

qreal lerpReal(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

QMarginsF lerpMargins(const QMarginsF& a, const QMarginsF& b, qreal t) {
  return {lerpReal(a.left(), b.left(), t), lerpReal(a.top(), b.top(), t), lerpReal(a.right(), b.right(), t),
          lerpReal(a.bottom(), b.bottom(), t)};
}

int lerpWeight(int a, int b, qreal t) { return int(std::lround(lerpReal(a, b, t) / 100.0) * 100); }

TextStyle lerpStyle(const TextStyle& a, const TextStyle& b, qreal t) {
  return {lerpReal(a.size, b.size, t), lerpWeight(a.weight, b.weight, t),
          lerpReal(a.letterSpacing, b.letterSpacing, t), lerpReal(a.height, b.height, t),
          lerpColor(a.color, b.color, t)};
}

// The toolkit's default text scale (sizes, weights, letter spacing, line heights), all in on-surface.
TextScale defaultTextScale(const QColor& color) {
  auto s = [&](qreal size, int weight, qreal spacing, qreal lineHeight) {
    return TextStyle{size, weight, spacing, lineHeight / size, color};
  };
  TextScale t;
  t.headlineLarge = s(32, 400, 0, 40);
  t.headlineMedium = s(28, 400, 0, 36);
  t.headlineSmall = s(24, 400, 0, 32);
  t.titleLarge = s(22, 400, 0, 28);
  t.titleMedium = s(16, 500, 0.15, 24);
  t.titleSmall = s(14, 500, 0.1, 20);
  t.bodyLarge = s(16, 400, 0.5, 24);
  t.bodyMedium = s(14, 400, 0.25, 20);
  t.bodySmall = s(12, 400, 0.4, 16);
  t.labelLarge = s(14, 500, 0.1, 20);
  t.labelMedium = s(12, 500, 0.5, 16);
  t.labelSmall = s(11, 500, 0.5, 16);
  return t;
}

struct Variant {
  Brightness brightness;
  quint32 primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, surfaceContainerHighest,
      outline, outlineVariant, background, onBackground, pageBackground;
  quint32 appBarBackground, appBarForeground, cardColor, outlinedBorder;
  qreal outlinedBorderOpacity;
  quint32 inputFill;
  qreal inputFillOpacity;
  quint32 inputBorder;
  qreal inputBorderOpacity;
  quint32 divider;
  qreal dividerOpacity;
  quint32 dialogBackground;
};

VeskTheme build(const Variant& v) {
  VeskTheme t;
  t.brightness = v.brightness;
  auto& c = t.colors;
  c.primary = argb(v.primary);
  c.onPrimary = argb(v.onPrimary);
  c.secondary = argb(v.secondary);
  c.onSecondary = argb(v.onSecondary);
  c.error = argb(v.error);
  c.onError = argb(v.onError);
  c.surface = argb(v.surface);
  c.onSurface = argb(v.onSurface);
  c.surfaceContainerHighest = argb(v.surfaceContainerHighest);
  c.outline = argb(v.outline);
  c.outlineVariant = argb(v.outlineVariant);
  c.background = argb(v.background);
  c.onBackground = argb(v.onBackground);
  // Roles left unset fall back as the toolkit does.
  c.tertiary = c.secondary;
  c.onSurfaceVariant = c.onSurface;
  c.inverseSurface = c.onSurface;
  c.onInverseSurface = c.surface;
  c.secondaryContainer = c.secondary;
  c.onSecondaryContainer = c.onSecondary;
  t.pageBackground = argb(v.pageBackground);

  t.text = defaultTextScale(c.onSurface);

  t.appBar.background = argb(v.appBarBackground);
  t.appBar.foreground = argb(v.appBarForeground);
  t.appBar.elevation = 0;
  t.appBar.titleStyle = t.text.titleLarge.withWeight(700).withColor(t.appBar.foreground);

  t.card = {argb(v.cardColor), 20, 0};

  t.filledButton.padding = QMarginsF(22, 16, 22, 16);
  t.filledButton.radius = 14;
  t.filledButton.elevation = 0;
  t.filledButton.labelWeight = 700;
  t.filledButton.letterSpacing = 0.2;

  t.outlinedButton.padding = QMarginsF(20, 14, 20, 14);
  t.outlinedButton.radius = 14;
  t.outlinedButton.labelWeight = t.text.labelLarge.weight;
  t.outlinedButton.letterSpacing = t.text.labelLarge.letterSpacing;
  t.outlinedButton.border = withOpacity(argb(v.outlinedBorder), v.outlinedBorderOpacity);

  t.input.fill = withOpacity(argb(v.inputFill), v.inputFillOpacity);
  t.input.contentPadding = QMarginsF(18, 16, 18, 16);
  t.input.radius = 14;
  t.input.enabledBorder = withOpacity(argb(v.inputBorder), v.inputBorderOpacity);
  t.input.focusedBorder = c.primary;
  t.input.enabledBorderWidth = 1;
  t.input.focusedBorderWidth = 2;

  t.divider = {withOpacity(argb(v.divider), v.dividerOpacity), 1};
  t.dialog = {argb(v.dialogBackground), 20};
  t.messageBar = {4, 10};
  t.segmented = {10, 36};
  return t;
}

}  // namespace

QColor withOpacity(QColor c, qreal opacity) {
  c.setAlphaF(float(std::clamp<qreal>(opacity, 0, 1)));
  return c;
}

QColor lerpColor(const QColor& a, const QColor& b, qreal t) {
  auto ch = [t](int x, int y) { return std::clamp(int(std::lround(x + (y - x) * t)), 0, 255); };
  return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()), ch(a.alpha(), b.alpha()));
}

VeskTheme VeskTheme::lerp(const VeskTheme& a, const VeskTheme& b, qreal t) {
  auto col = [t](const QColor& x, const QColor& y) { return lerpColor(x, y, t); };
  auto num = [t](qreal x, qreal y) { return lerpReal(x, y, t); };
  VeskTheme r = t < 0.5 ? a : b;
  auto& rc = r.colors;
  const auto &ac = a.colors, &bc = b.colors;
  for (auto m : {&ColorSchemeRoles::primary, &ColorSchemeRoles::onPrimary, &ColorSchemeRoles::secondary,
                 &ColorSchemeRoles::onSecondary, &ColorSchemeRoles::tertiary, &ColorSchemeRoles::error,
                 &ColorSchemeRoles::onError, &ColorSchemeRoles::surface, &ColorSchemeRoles::onSurface,
                 &ColorSchemeRoles::onSurfaceVariant, &ColorSchemeRoles::surfaceContainerHighest,
                 &ColorSchemeRoles::outline, &ColorSchemeRoles::outlineVariant, &ColorSchemeRoles::background,
                 &ColorSchemeRoles::onBackground, &ColorSchemeRoles::inverseSurface,
                 &ColorSchemeRoles::onInverseSurface, &ColorSchemeRoles::secondaryContainer,
                 &ColorSchemeRoles::onSecondaryContainer}) {
    rc.*m = col(ac.*m, bc.*m);
  }
  r.pageBackground = col(a.pageBackground, b.pageBackground);
  for (auto m : {&TextScale::headlineLarge, &TextScale::headlineMedium, &TextScale::headlineSmall,
                 &TextScale::titleLarge, &TextScale::titleMedium, &TextScale::titleSmall, &TextScale::bodyLarge,
                 &TextScale::bodyMedium, &TextScale::bodySmall, &TextScale::labelLarge, &TextScale::labelMedium,
                 &TextScale::labelSmall}) {
    r.text.*m = lerpStyle(a.text.*m, b.text.*m, t);
  }
  r.appBar = {col(a.appBar.background, b.appBar.background), col(a.appBar.foreground, b.appBar.foreground),
              num(a.appBar.elevation, b.appBar.elevation), lerpStyle(a.appBar.titleStyle, b.appBar.titleStyle, t)};
  r.card = {col(a.card.color, b.card.color), num(a.card.radius, b.card.radius), num(a.card.elevation, b.card.elevation)};
  auto button = [&](const ButtonTheme& x, const ButtonTheme& y) {
    return ButtonTheme{lerpMargins(x.padding, y.padding, t), num(x.radius, y.radius), num(x.elevation, y.elevation),
                       lerpWeight(x.labelWeight, y.labelWeight, t), num(x.letterSpacing, y.letterSpacing),
                       col(x.border, y.border)};
  };
  r.filledButton = button(a.filledButton, b.filledButton);
  r.outlinedButton = button(a.outlinedButton, b.outlinedButton);
  r.input = {col(a.input.fill, b.input.fill),
             lerpMargins(a.input.contentPadding, b.input.contentPadding, t),
             num(a.input.radius, b.input.radius),
             col(a.input.enabledBorder, b.input.enabledBorder),
             col(a.input.focusedBorder, b.input.focusedBorder),
             num(a.input.enabledBorderWidth, b.input.enabledBorderWidth),
             num(a.input.focusedBorderWidth, b.input.focusedBorderWidth)};
  r.divider = {col(a.divider.color, b.divider.color), num(a.divider.thickness, b.divider.thickness)};
  r.dialog = {col(a.dialog.background, b.dialog.background), num(a.dialog.radius, b.dialog.radius)};
  r.messageBar = {num(a.messageBar.elevation, b.messageBar.elevation), num(a.messageBar.radius, b.messageBar.radius)};
  r.segmented = {num(a.segmented.radius, b.segmented.radius), num(a.segmented.height, b.segmented.height)};
  return r;
}

VeskTheme VeskVpnThemes::light() {
  return build({Brightness::light, 0xFF4F46E5, 0xFFFFFFFF, 0xFF7C3AED, 0xFFFFFFFF, 0xFFDC2626, 0xFFFFFFFF,
                0xFFFFFFFF, 0xFF0F172A, 0xFFEEF0F6, 0xFFCBD5E1, 0xFFE2E8F0, 0xFFFFFFFF, 0xFF000000, 0xFFF3F4F9,
                0xFFFFFFFF, 0xFF0F172A, 0xFFFFFFFF, 0xFFCBD5E1, 0.45, 0xFFEEF0F6, 0.65, 0xFFCBD5E1, 0.35,
                0xFFCBD5E1, 0.2, 0xFFFFFFFF});
}

VeskTheme VeskVpnThemes::dark() {
  return build({Brightness::dark, 0xFF818CF8, 0xFFFFFFFF, 0xFFC4B5FD, 0xFF0F172A, 0xFFF87171, 0xFF450A0A,
                0xFF12141C, 0xFFF1F5F9, 0xFF1A1D28, 0xFF334155, 0xFF1E293B, 0xFF121212, 0xFFFFFFFF, 0xFF07080C,
                0xFF12141C, 0xFFF1F5F9, 0xFF1A1D28, 0xFF334155, 0.5, 0xFF1A1D28, 0.9, 0xFF334155, 0.45,
                0xFF334155, 0.35, 0xFF1A1D28});
}

}  // namespace vesk
