#include "app/widgets/vesk_progress_indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"

namespace vesk {

VeskProgressIndicator::VeskProgressIndicator(Kind kind, qreal diameter, QWidget* parent)
    : QWidget(parent), _kind(kind), _diameter(diameter) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(kind == Kind::circular ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  _phase.setStartValue(0.0);
  _phase.setEndValue(1.0);
  _phase.setDuration(1400);
  _phase.setLoopCount(-1);
  connect(&_phase, &QVariantAnimation::valueChanged, this, [this] { update(); });
  onThemeChanged(this, [this] { update(); });
}

void VeskProgressIndicator::setColor(const QColor& color) {
  _color = color;
  update();
}

void VeskProgressIndicator::setValue(std::optional<qreal> value) {
  _value = value;
  update();
}

QColor VeskProgressIndicator::color() const { return _color.value_or(currentTheme().colors.primary); }

QSize VeskProgressIndicator::sizeHint() const {
  return _kind == Kind::circular ? QSize(int(_diameter), int(_diameter)) : QSize(160, 4);
}

void VeskProgressIndicator::showEvent(QShowEvent* event) {
  if (!_value) _phase.start();
  QWidget::showEvent(event);
}

void VeskProgressIndicator::hideEvent(QHideEvent* event) {
  _phase.stop();
  QWidget::hideEvent(event);
}

void VeskProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = color();
  const qreal phase = _phase.currentValue().isValid() ? _phase.currentValue().toReal() : 0.0;
  if (_kind == Kind::circular) {
    const qreal stroke = std::max<qreal>(2, _diameter / 8);
    const qreal side = std::min(width(), height()) - stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(c, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    if (_value) {
      p.drawArc(box, 90 * 16, int(-360 * 16 * std::clamp<qreal>(*_value, 0, 1)));
    } else {
      // A sweep that grows and shrinks while the whole arc turns.
      const qreal sweep = 40 + 230 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
      const qreal start = 90 - phase * 720;
      p.drawArc(box, int(start * 16), int(-sweep * 16));
    }
    return;
  }
  const QRectF track(0, (height() - 4) / 2.0, width(), 4);
  QPainterPath clip;
  clip.addRoundedRect(track, 2, 2);
  p.setClipPath(clip);
  p.fillRect(track, withOpacity(c, 0.24));
  if (_value) {
    p.fillRect(QRectF(track.left(), track.top(), track.width() * std::clamp<qreal>(*_value, 0, 1), track.height()), c);
  } else {
    const qreal len = track.width() * 0.4;
    const qreal x = -len + (track.width() + len) * phase;
    p.fillRect(QRectF(x, track.top(), len, track.height()), c);
  }
}

}  // namespace vesk
