#pragma once

#include <QAbstractButton>
#include <functional>

namespace vesk {

class VeskInk;

// The main call to action. Light: a full-width box filled with the brand gradient (radius 14) with hover,
// press and ripple over it, child in white (text 16/700, icons 22). Dark: the theme's filled button.
// The look never changes with the caller's state: callers ignore taps themselves while busy.
class VeskGradientButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 14;

  VeskGradientButton(std::function<void()> onPressed, QWidget* child, qreal height, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }
  // Replaces the child (for example a spinner while the caller is busy); the old one is deleted.
  void setChild(QWidget* child);
  qreal minimumButtonHeight() const { return _height; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  std::function<void()> _onPressed;
  QWidget* _child = nullptr;
  qreal _height;
  VeskInk* _ink;
};

}  // namespace vesk
