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
  paint(p, QPointF(width() / 2.0, height() / 2.0), _size, _filled, _color);
}

void ShieldIcon::paint(QPainter& p, QPointF centre, qreal size, bool filled, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = VeskFonts::iconFont(size);
  QPainterPath glyph;
  glyph.addText(0, 0, font, VeskIcons::glyph(kShieldGlyph));
  const QRectF bounds = glyph.boundingRect();
  if (bounds.isEmpty()) return;
  // The glyph's own box is centred on the point; an outline keeps the stroke inside it.
  const qreal stroke = size / 12;
  glyph.translate(centre - bounds.center());
  if (filled) {
    p.fillPath(glyph, color);
    return;
  }
  const qreal inset = (bounds.height() - 2 * stroke) / bounds.height();
  QTransform shrink;
  shrink.translate(centre.x(), centre.y());
  shrink.scale(inset, inset);
  shrink.translate(-centre.x(), -centre.y());
  p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shrink.map(glyph));
}

}  // namespace vesk
