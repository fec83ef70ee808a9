#pragma once

#include <QObject>
#include <QVariantAnimation>

#include "app/theme/app_theme.h"

namespace vesk {

// Moves every themed colour and size from the theme on screen to a new one over 200 ms.
// A new target mid-way starts from the value currently shown, so nothing jumps.
class ThemeAnimator : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDurationMs = 200;

  explicit ThemeAnimator(VeskTheme initial, QObject* parent = nullptr);

  const VeskTheme& current() const { return _current; }
  const VeskTheme& target() const { return _to; }
  bool isRunning() const { return _animation.state() == QAbstractAnimation::Running; }

  void animateTo(VeskTheme theme);
  void jumpTo(VeskTheme theme);
  // Sets the elapsed time of the running change (tests and screenshots use it for exact frames).
  void seek(int msec);

 signals:
  void changed();

 private:
  void _apply(qreal t);

  VeskTheme _from, _to, _current;
  QVariantAnimation _animation;
};

}  // namespace vesk
