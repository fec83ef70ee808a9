#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskInk;
class VeskKeyboardFocus;

// The main call to action. Light: a full-width box filled with the brand gradient (radius 14) with hover,
// press and ripple over it, child in white (text 16/700, icons 22). Dark: the theme's filled button.
// The look never changes with the caller's state: callers ignore taps themselves while busy. A spinner child
// marks the button busy for assistive technology; it keeps the name of the last label child meanwhile.
class VeskGradientButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 14;

  VeskGradientButton(std::function<void()> onPressed, QWidget* child, qreal height, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }
  // Replaces the child (for example a spinner while the caller is busy); the old one is deleted.
  void setChild(QWidget* child);
  qreal minimumButtonHeight() const { return _height; }
  // The child is a spinner.
  bool isBusy() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QString accessibleFallbackName() const override;
  void addAccessibleState(QAccessible::State& state) const override { state.busy = isBusy(); }
  VeskKeyboardFocus* keyboardFocus() const { return _focus; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  std::function<void()> _onPressed;
  QWidget* _child = nullptr;
  qreal _height;
  QString _labelText;
  VeskInk* _ink;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
