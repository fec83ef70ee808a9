#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskKeyboardFocus;

// A round icon-only button (the app bar's back arrow): a Material Icons glyph in the given colour with a
// circular hover and press highlight. Its accessible name says what it does: the accessibleName set by the
// owner, else its tooltip.
class VeskIconButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  VeskIconButton(char16_t icon, std::function<void()> onPressed, QWidget* parent = nullptr);

  char16_t icon() const { return _icon; }
  void setColor(const QColor& color);
  QColor color() const { return _color; }

  QSize sizeHint() const override { return QSize(48, 48); }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QString accessibleFallbackName() const override { return toolTip(); }
  VeskKeyboardFocus* keyboardFocus() const { return _focus; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  char16_t _icon;
  QColor _color;
  bool _hovered = false;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
