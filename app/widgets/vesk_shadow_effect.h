#pragma once

#include <QGraphicsEffect>

#include "app/widgets/vesk_tokens.h"

namespace vesk {

// Draws blurred shadows of the widget's rounded box beneath it, outside its own rectangle.
class VeskShadowEffect : public QGraphicsEffect {
  Q_OBJECT

 public:
  explicit VeskShadowEffect(QObject* parent = nullptr);

  void setShadows(QList<VeskShadow> shadows, qreal radius);
  // The box whose shadow is drawn, inside the source's rectangle (default: all of it).
  void setBoxMargins(QMarginsF margins);

  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  QList<VeskShadow> _shadows;
  qreal _radius = 0;
  QMarginsF _boxMargins;
};

}  // namespace vesk
