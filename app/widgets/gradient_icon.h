#pragma once

#include <QWidget>

namespace vesk {

// One icon glyph filled with the brand gradient.
class GradientIcon : public QWidget {
  Q_OBJECT

 public:
  GradientIcon(char16_t glyph, qreal size, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t _glyph;
  qreal _size;
};

}  // namespace vesk
