#include "app/widgets/vesk_ink.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/theme/app_theme.h"

namespace vesk {

VeskInk::VeskInk(QAbstractButton* button) : QObject(button), _button(button) {
  button->setAttribute(Qt::WA_Hover);
  button->installEventFilter(this);
  _spread.setStartValue(0.0);
  _spread.setEndValue(1.0);
  _spread.setDuration(300);
  _spread.setEasingCurve(QEasingCurve::OutCubic);
  _fade.setStartValue(1.0);
  _fade.setEndValue(0.0);
  _fade.setDuration(200);
  _fade.setCurrentTime(200);
  for (auto* a : {&_spread, &_fade}) {
    connect(a, &QVariantAnimation::valueChanged, _button, [this] { _button->update(); });
  }
}

bool VeskInk::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _button) return false;
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
      _hovered = true;
      _button->update();
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      _hovered = false;
      _button->update();
      break;
    case QEvent::MouseButtonPress:
      _rippleCenter = static_cast<QMouseEvent*>(event)->position();
      _fade.stop();
      _fade.setCurrentTime(0);
      _spread.stop();
      _spread.start();
      break;
    case QEvent::MouseButtonRelease:
      _fade.stop();
      _fade.start();
      break;
    default:
      break;
  }
  return false;
}

void VeskInk::paint(QPainter& painter, const QPainterPath& clip, const QColor& ink) const {
  qreal overlay = 0;
  if (_button->isDown()) {
    overlay = kPressOpacity;
  } else if (_hovered) {
    overlay = kHoverOpacity;
  }
  const qreal spread = _spread.currentValue().toReal();
  const qreal fade = _fade.state() == QAbstractAnimation::Stopped && !_button->isDown()
                         ? 0.0
                         : _fade.currentValue().toReal();
  if (overlay <= 0 && fade <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(clip, Qt::IntersectClip);
  if (overlay > 0) painter.fillPath(clip, withOpacity(ink, overlay));
  if (fade > 0 && spread > 0) {
    const QRectF r = clip.boundingRect();
    const qreal maxRadius = std::hypot(std::max(_rippleCenter.x() - r.left(), r.right() - _rippleCenter.x()),
                                       std::max(_rippleCenter.y() - r.top(), r.bottom() - _rippleCenter.y()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(ink, kPressOpacity * fade));
    painter.drawEllipse(_rippleCenter, maxRadius * spread, maxRadius * spread);
  }
  painter.restore();
}

}  // namespace vesk
