#pragma once

#include <QWidget>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

// The "24/7" pill of the support card: white bold text on the brand gradient (light) or a primary tint (dark).
class SupportBadge : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  explicit SupportBadge(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleFallbackName() const override { return _text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

}  // namespace vesk
