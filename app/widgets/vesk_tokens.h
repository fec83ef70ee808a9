#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>

#include "app/theme/theme_mode.h"

class QPainter;

namespace vesk {

struct VeskTheme;

struct VeskShadow {
  QColor color;
  QPointF offset;
  qreal blurRadius = 0;
  qreal spread = 0;
};

// Shadow tokens and the brand gradient shared by every card-like component.
class VeskTokens {
 public:
  static QList<VeskShadow> cardShadowLight();
  static QList<VeskShadow> cardShadowDark();
  static QList<VeskShadow> cardShadow(Brightness b) {
    return b == Brightness::dark ? cardShadowDark() : cardShadowLight();
  }

  // The two "secondary" text colours of the screens, one reading each. The secondary text colour is muted
  // text: on-surface-variant at kSecondaryTextOpacity (intros, subtitles, hints, warnings, footers, copy-row
  // labels). The secondary colour is the scheme's secondary role (prices, notes, dates, empty lists).
  static constexpr qreal kSecondaryTextOpacity = 0.7;
  static QColor secondaryText(const VeskTheme& theme);
  static QColor secondary(const VeskTheme& theme);

  // The keyboard focus ring: primary, at least 3:1 against every surface a control sits on in both themes.
  static QColor focusRing(const VeskTheme& theme);

  // Top-left to bottom-right over `box`, #FF4F46E5 to #FF7C3AED, clamped at the ends.
  static QLinearGradient brandGradient(const QRectF& box);

  // Paints the shadows of a rounded box, each blurred for real (Gaussian approximated by three box
  // blurs); the blurred masks are cached per size, radius and shadow.
  static void paintShadows(QPainter& painter, const QRectF& box, qreal radius, const QList<VeskShadow>& shadows);
  // How far the shadows reach beyond the box on each side.
  static QMarginsF shadowExtent(const QList<VeskShadow>& shadows);
  // The blur's standard deviation for a blur radius, as the toolkit converts it.
  static qreal sigmaForRadius(qreal blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }
};

}  // namespace vesk
