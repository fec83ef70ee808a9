#include "app/widgets/vesk_shadow_effect.h"

#include <QPainter>

namespace vesk {

VeskShadowEffect::VeskShadowEffect(QObject* parent) : QGraphicsEffect(parent) {}

void VeskShadowEffect::setShadows(QList<VeskShadow> shadows, qreal radius) {
  _shadows = std::move(shadows);
  _radius = radius;
  updateBoundingRect();
  update();
}

void VeskShadowEffect::setBoxMargins(QMarginsF margins) {
  _boxMargins = margins;
  update();
}

QRectF VeskShadowEffect::boundingRectFor(const QRectF& rect) const {
  return rect.marginsAdded(VeskTokens::shadowExtent(_shadows));
}

void VeskShadowEffect::draw(QPainter* painter) {
  const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  VeskTokens::paintShadows(*painter, source.marginsRemoved(_boxMargins), _radius, _shadows);
  painter->restore();
  drawSource(painter);
}

}  // namespace vesk
