#pragma once

#include <QMargins>
#include <QWidget>

namespace vesk {

class VeskShadowEffect;

// A card: surface fill, corner radius 20, a 1 px border in outline at 0.08 (light) / 0.12 (dark),
// the card shadow of the brightness, and `insets` around the child.
class VeskSurface : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 20;

  explicit VeskSurface(QWidget* child, QMargins insets = {}, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _retheme();

  QWidget* _child;
  VeskShadowEffect* _shadow;
};

}  // namespace vesk
