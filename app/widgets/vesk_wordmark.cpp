#include "app/widgets/vesk_wordmark.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr qreal kSquare = 10;
constexpr qreal kGap = 10;
const QString kVesk = QStringLiteral("Vesk");
const QString kVpn = QStringLiteral("VPN");
}  // namespace

VeskWordmark::VeskWordmark(qreal fontSize, QWidget* parent) : QWidget(parent), _fontSize(fontSize) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChanged(this, [this] { update(); });
}

QString VeskWordmark::accessibleFallbackName() const { return kVesk + kVpn; }

QSize VeskWordmark::sizeHint() const {
  const QFontMetricsF a(VeskFonts::font(_fontSize, 800, -0.6));
  const QFontMetricsF b(VeskFonts::font(_fontSize, 500, -0.3));
  return QSize(int(std::ceil(kSquare + kGap + a.horizontalAdvance(kVesk) + b.horizontalAdvance(kVpn) + 1)),
               int(std::ceil(std::max(a.height(), b.height()))));
}

void VeskWordmark::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, (height() - kSquare) / 2.0, kSquare, kSquare);
  QPainterPath path;
  path.addRoundedRect(square, 3, 3);
  p.fillPath(path, VeskTokens::brandGradient(square));

  const QFont bold = VeskFonts::font(_fontSize, 800, -0.6);
  const QFont medium = VeskFonts::font(_fontSize, 500, -0.3);
  const QFontMetricsF fm(bold);
  const qreal baseline = (height() - fm.height()) / 2.0 + fm.ascent();
  qreal x = kSquare + kGap;
  p.setFont(bold);
  p.setPen(t.colors.onSurface);
  p.drawText(QPointF(x, baseline), kVesk);
  x += fm.horizontalAdvance(kVesk);
  p.setFont(medium);
  p.setPen(t.colors.onSurfaceVariant);
  p.drawText(QPointF(x, baseline), kVpn);
}

}  // namespace vesk
