#include "app/screens/support_badge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr qreal kPadH = 12;
constexpr qreal kPadV = 5;
TextStyle badgeStyle(const VeskTheme& t) { return t.text.labelMedium.withWeight(800).withColor(Qt::white); }
}  // namespace

SupportBadge::SupportBadge(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChanged(this, [this] { update(); });
}

QSize SupportBadge::sizeHint() const {
  const TextStyle s = badgeStyle(currentTheme());
  const QFontMetricsF fm(VeskFonts::font(s));
  return QSize(int(std::ceil(fm.horizontalAdvance(_text) + 2 * kPadH)),
               int(std::ceil(s.size * s.height + 2 * kPadV)));
}

void SupportBadge::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  QPainterPath pill;
  pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
  if (t.isDark()) {
    p.fillPath(pill, withOpacity(t.colors.primary, 0.28));
  } else {
    p.fillPath(pill, VeskTokens::brandGradient(box));
  }
  const TextStyle s = badgeStyle(t);
  p.setFont(VeskFonts::font(s));
  p.setPen(s.color);
  p.drawText(box, Qt::AlignCenter, _text);
}

}  // namespace vesk
