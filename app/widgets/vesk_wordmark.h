#pragma once

#include <QWidget>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

// The word mark: a 10 x 10 gradient square (radius 3), a gap of 10, then "Vesk" (weight 800) directly
// followed by "VPN" (weight 500), both at `fontSize`.
class VeskWordmark : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  explicit VeskWordmark(qreal fontSize, QWidget* parent = nullptr);

  qreal fontSize() const { return _fontSize; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleFallbackName() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal _fontSize;
};

}  // namespace vesk
