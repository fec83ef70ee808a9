#include "app/screens/active_badge.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr int kPadH = 10;
constexpr int kPadV = 4;

TextStyle badgeStyle() { return currentTheme().text.labelSmall.withWeight(800).withLetterSpacing(0.8); }
}  // namespace

ActiveBadge::ActiveBadge(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChanged(this, [this] { updateGeometry(); update(); });
}

QSize ActiveBadge::sizeHint() const {
  const QFontMetrics fm(VeskFonts::font(badgeStyle()));
  return QSize(fm.horizontalAdvance(_text) + 2 * kPadH, fm.height() + 2 * kPadV);
}

void ActiveBadge::paintEvent(QPaintEvent*) {
  const QColor green = QColor::fromRgba(kGreen);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const QRectF box(rect());
  path.addRoundedRect(box, box.height() / 2, box.height() / 2);
  p.fillPath(path, withOpacity(green, currentTheme().isDark() ? 0.2 : 0.14));
  p.setFont(VeskFonts::font(badgeStyle()));
  p.setPen(green);
  p.drawText(rect(), Qt::AlignCenter, _text);
}

}  // namespace vesk
