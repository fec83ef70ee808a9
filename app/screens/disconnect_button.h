#pragma once

#include <QAbstractButton>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskButtonLabel;
class VeskInk;
class VeskKeyboardFocus;

// The dashboard's "Отключиться": a full-width filled button in the error colours (error background,
// on-error foreground) with the broken-link icon; greyed out like any filled button when disabled.
class DisconnectButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr char16_t kLinkOffGlyph = 0xe16f;

  DisconnectButton(const QString& text, qreal height, QWidget* parent = nullptr);

  VeskButtonLabel* label() const { return _label; }
  QColor background() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QString accessibleFallbackName() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  qreal _height;
  VeskButtonLabel* _label;
  VeskInk* _ink;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
