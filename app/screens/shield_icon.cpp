#include "app/screens/shield_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>

#include "app/widgets/vesk_fonts.h"

namespace vesk {

ShieldIcon::ShieldIcon(qreal size, QWidget* parent) : QWidget(parent), _size(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ShieldIcon::setLook(bool filled, const QColor& color) {
  _filled = filled;
  _color = color;
  update();
}

QSize ShieldIcon::sizeHint() const {
  const int side = int(std::ceil(_size));
  return QSize(side, side);
}

void ShieldIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = VeskFonts::iconFont(_size);
  QPainterPath glyph;
  glyph.addText(0, 0, font, VeskIcons::glyph(kShieldGlyph));
  const QRectF bounds = glyph.boundingRect();
  if (bounds.isEmpty()) return;
  // The glyph's own box is centred in the widget; an outline keeps the stroke inside it.
  const qreal stroke = _size / 12;
  glyph.translate(QPointF(width() / 2.0, height() / 2.0) - bounds.center());
  if (_filled) {
    p.fillPath(glyph, _color);
    return;
  }
  const qreal inset = (bounds.height() - 2 * stroke) / bounds.height();
  QTransform shrink;
  shrink.translate(width() / 2.0, height() / 2.0);
  shrink.scale(inset, inset);
  shrink.translate(-width() / 2.0, -height() / 2.0);
  p.setPen(QPen(_color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shrink.map(glyph));
}

}  // namespace vesk
