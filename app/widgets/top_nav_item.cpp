#include "app/widgets/top_nav_item.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_keyboard_focus.h"

namespace vesk {

namespace {
constexpr qreal kPadH = 14;
constexpr qreal kHeight = 38;
// Above and below the label when a large text size makes the item taller than kHeight.
constexpr qreal kPadV = 8;
constexpr qreal kIconSize = 18;
constexpr qreal kIconGap = 8;

TextStyle labelStyle(const VeskTheme& t, bool selected) {
  return t.text.labelLarge.withWeight(selected ? 700 : 500);
}
}  // namespace

TopNavItem::TopNavItem(char16_t icon, const QString& label, bool selected, std::function<void()> onTap,
                       QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _label(label), _selected(selected), _onTap(std::move(onTap)),
      _ink(new VeskInk(this)),
      _focus(new VeskKeyboardFocus(this)) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onTap) _onTap();
  });
  onThemeChanged(this, [this] {
    updateGeometry();
    update();
  });
}

void TopNavItem::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  updateGeometry();
  update();
  QAccessible::State changed;
  changed.selected = true;
  announceStateChange(this, changed);
}

void TopNavItem::addAccessibleState(QAccessible::State& state) const {
  state.selectable = true;
  state.selected = _selected;
}

QSize TopNavItem::sizeHint() const {
  // Measured in bold so that selecting an item does not move its neighbours.
  const QFontMetricsF fm(VeskFonts::font(labelStyle(currentTheme(), true)));
  return QSize(int(std::ceil(kPadH * 2 + kIconSize + kIconGap + fm.horizontalAdvance(_label))),
               int(std::ceil(std::max(kHeight, fm.height() + 2 * kPadV))));
}

void TopNavItem::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath pill;
  pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
  if (_selected) {
    p.fillPath(pill, withOpacity(c.primary, t.isDark() ? 0.16 : 0.10));
    p.setPen(QPen(withOpacity(c.primary, 0.55), 1));
  } else {
    p.setPen(QPen(withOpacity(c.outline, t.isDark() ? 0.45 : 0.5), 1));
  }
  p.drawPath(pill);
  _ink->paint(p, pill, _selected ? c.primary : c.onSurface);

  const QColor iconColor = _selected ? c.primary : c.onSurfaceVariant;
  const QColor textColor = _selected ? c.primary : c.onSurface;
  qreal x = kPadH;
  p.setPen(iconColor);
  p.setFont(VeskFonts::iconFont(kIconSize));
  p.drawText(QRectF(x, (height() - kIconSize) / 2, kIconSize, kIconSize), Qt::AlignCenter, VeskIcons::glyph(_icon));
  x += kIconSize + kIconGap;
  const QFont font = VeskFonts::font(labelStyle(t, _selected));
  const QFontMetricsF fm(font);
  p.setFont(font);
  p.setPen(textColor);
  p.drawText(QRectF(x, 0, width() - x - kPadH + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(_label, Qt::ElideRight, width() - x - kPadH + 1));
  _focus->paint(p, QRectF(rect()), height() / 2.0);
}

}  // namespace vesk
