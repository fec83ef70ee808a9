#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QVariantAnimation>

class QAbstractButton;
class QPainter;
class QPainterPath;

namespace vesk {

// Hover and press highlights and the press ripple of a button, clipped to the shape it paints in.
// Installed on the button as an event filter; the button calls paint() at the end of its paintEvent.
class VeskInk : public QObject {
  Q_OBJECT

 public:
  static constexpr qreal kHoverOpacity = 0.08;
  static constexpr qreal kPressOpacity = 0.10;

  explicit VeskInk(QAbstractButton* button);

  void paint(QPainter& painter, const QPainterPath& clip, const QColor& ink) const;
  bool hovered() const { return _hovered; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* _button;
  bool _hovered = false;
  QPointF _rippleCenter;
  QVariantAnimation _spread;  // 0..1: radius of the ripple
  QVariantAnimation _fade;    // 1..0: opacity of the ripple after release
};

}  // namespace vesk
