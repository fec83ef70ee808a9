#include "app/widgets/theme_animator.h"

namespace vesk {

ThemeAnimator::ThemeAnimator(VeskTheme initial, QObject* parent)
    : QObject(parent), _from(initial), _to(initial), _current(std::move(initial)) {
  _animation.setDuration(kDurationMs);
  _animation.setStartValue(0.0);
  _animation.setEndValue(1.0);
  _animation.setEasingCurve(QEasingCurve::Linear);
  connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _apply(v.toReal()); });
}

void ThemeAnimator::animateTo(VeskTheme theme) {
  _animation.stop();
  _from = _current;
  _to = std::move(theme);
  _animation.setCurrentTime(0);
  _animation.start();
}

void ThemeAnimator::jumpTo(VeskTheme theme) {
  _animation.stop();
  _from = _to = std::move(theme);
  _apply(1.0);
}

void ThemeAnimator::seek(int msec) {
  if (_animation.state() == QAbstractAnimation::Stopped) return;
  _animation.setCurrentTime(msec);
}

void ThemeAnimator::_apply(qreal t) {
  _current = t >= 1.0 ? _to : VeskTheme::lerp(_from, _to, t);
  emit changed();
}

}  // namespace vesk
