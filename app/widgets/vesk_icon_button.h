#pragma once

#include <QAbstractButton>
#include <functional>

namespace vesk {

// A round icon-only button (the app bar's back arrow): a Material Icons glyph in the given colour with a
// circular hover and press highlight.
class VeskIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  VeskIconButton(char16_t icon, std::function<void()> onPressed, QWidget* parent = nullptr);

  char16_t icon() const { return _icon; }
  void setColor(const QColor& color);
  QColor color() const { return _color; }

  QSize sizeHint() const override { return QSize(48, 48); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  char16_t _icon;
  QColor _color;
  bool _hovered = false;
};

}  // namespace vesk
