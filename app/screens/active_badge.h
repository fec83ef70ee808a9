#pragma once

#include <QWidget>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

// A small green pill with a caption in capitals ("АКТИВНА" on the current-subscription card).
class ActiveBadge : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr quint32 kGreen = 0xFF10B981;

  explicit ActiveBadge(const QString& text, QWidget* parent = nullptr);

  QString text() const { return _text; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

}  // namespace vesk
