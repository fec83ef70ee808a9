#pragma once

#include <QWidget>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

// A 7 px dot (green with a glow when active, outline colour otherwise), a gap of 7, and the label in
// the large label style, weight 600, green when active and on-surface-variant otherwise. Static text named by
// its label for assistive technology.
class VeskStatusPill : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr quint32 kActiveColor = 0xFF10B981;
  static constexpr qreal kDot = 7;
  static constexpr qreal kGap = 7;

  VeskStatusPill(bool active, const QString& label, QWidget* parent = nullptr);

  void setActive(bool active);
  void setLabel(const QString& label);
  bool isActive() const { return _active; }
  QString label() const { return _label; }
  QColor dotColor() const;
  QColor labelColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _active;
  QString _label;
};

}  // namespace vesk
