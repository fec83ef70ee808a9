#pragma once

#include <QColor>
#include <QMarginsF>

#include "app/theme/theme_mode.h"

namespace vesk {

// One style of the text scale. `height` is the line height as a multiple of the size.
struct TextStyle {
  qreal size = 14;
  int weight = 400;
  qreal letterSpacing = 0;
  qreal height = 1.4;
  QColor color;

  TextStyle withWeight(int w) const { auto s = *this; s.weight = w; return s; }
  TextStyle withSize(qreal v) const { auto s = *this; s.size = v; return s; }
  TextStyle withColor(const QColor& c) const { auto s = *this; s.color = c; return s; }
  TextStyle withLetterSpacing(qreal v) const { auto s = *this; s.letterSpacing = v; return s; }
  TextStyle withHeight(qreal v) const { auto s = *this; s.height = v; return s; }
};

struct TextScale {
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
};

struct ColorSchemeRoles {
  QColor primary, onPrimary, secondary, onSecondary, tertiary, error, onError;
  QColor surface, onSurface, onSurfaceVariant, surfaceContainerHighest;
  QColor outline, outlineVariant, background, onBackground;
  // Roles the themes leave to the toolkit's fallbacks (inverse surface for the message bar, containers
  // for the segmented selector).
  QColor inverseSurface, onInverseSurface, secondaryContainer, onSecondaryContainer;
};

struct AppBarTheme {
  QColor background, foreground;
  qreal elevation = 0;
  TextStyle titleStyle;
};

struct CardTheme {
  QColor color;
  qreal radius = 20;
  qreal elevation = 0;
};

struct ButtonTheme {
  QMarginsF padding;  // left/right = horizontal, top/bottom = vertical
  qreal radius = 14;
  qreal elevation = 0;
  int labelWeight = 500;
  qreal letterSpacing = 0;
  QColor border;  // outlined button only
};

struct InputTheme {
  QColor fill;
  QMarginsF contentPadding;
  qreal radius = 14;
  QColor enabledBorder, focusedBorder;
  qreal enabledBorderWidth = 1;
  qreal focusedBorderWidth = 2;
};

struct DividerTheme {
  QColor color;
  qreal thickness = 1;
};

struct DialogTheme {
  QColor background;
  qreal radius = 20;
};

struct MessageBarTheme {
  qreal elevation = 4;
  qreal radius = 10;
};

struct SegmentedTheme {
  qreal radius = 10;
  qreal height = 36;  // compact density
};

// A complete theme: every colour role and component setting that the widgets paint from.
struct VeskTheme {
  Brightness brightness = Brightness::light;
  ColorSchemeRoles colors;
  QColor pageBackground;
  TextScale text;
  AppBarTheme appBar;
  CardTheme card;
  ButtonTheme filledButton, outlinedButton;
  InputTheme input;
  DividerTheme divider;
  DialogTheme dialog;
  MessageBarTheme messageBar;
  SegmentedTheme segmented;

  bool isDark() const { return brightness == Brightness::dark; }

  // Every colour and size moved by t (0..1) from a to b; the brightness flips half-way.
  static VeskTheme lerp(const VeskTheme& a, const VeskTheme& b, qreal t);
};

// The two themes of the application; each call builds a new value.
struct VeskVpnThemes {
  static VeskTheme light();
  static VeskTheme dark();
  static VeskTheme forBrightness(Brightness b) { return b == Brightness::dark ? dark() : light(); }
};

// A colour with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QColor c, qreal opacity);
QColor lerpColor(const QColor& a, const QColor& b, qreal t);

}  // namespace vesk
