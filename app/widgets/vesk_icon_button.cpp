#include "app/widgets/vesk_icon_button.h"

#include <QEnterEvent>
#include <QPainter>

#include "app/theme/app_theme.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_keyboard_focus.h"

namespace vesk {

namespace {
constexpr qreal kIconSize = 24;
}

VeskIconButton::VeskIconButton(char16_t icon, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _color(Qt::black), _focus(new VeskKeyboardFocus(this)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [f = std::move(onPressed)] {
    if (f) f();
  });
}

void VeskIconButton::setColor(const QColor& color) {
  _color = color;
  update();
}

void VeskIconButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void VeskIconButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void VeskIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal d = std::min(width(), height()) - 8;
  const QRectF circle(QPointF((width() - d) / 2, (height() - d) / 2), QSizeF(d, d));
  const qreal highlight = isDown() ? 0.12 : (_hovered || _focus->ringShown()) ? 0.08 : 0;
  if (highlight > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(_color, highlight));
    p.drawEllipse(circle);
  }
  p.setFont(VeskFonts::iconFont(kIconSize));
  p.setPen(_color);
  p.drawText(rect(), Qt::AlignCenter, VeskIcons::glyph(_icon));
  // The ring circles the highlight, in the margin the highlight leaves.
  const QRectF ring = circle.adjusted(-VeskKeyboardFocus::kRingWidth, -VeskKeyboardFocus::kRingWidth,
                                      VeskKeyboardFocus::kRingWidth, VeskKeyboardFocus::kRingWidth);
  _focus->paint(p, ring, ring.width() / 2);
}

}  // namespace vesk
