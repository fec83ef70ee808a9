#pragma once

#include <QColor>
#include <QWidget>

#include "app/theme/app_theme.h"

namespace vesk {

// An optional icon glyph followed by one line of text (cut with an ellipsis). The button that holds it
// sets its text style, icon size and colour, as a button's default text and icon style would.
class VeskButtonLabel : public QWidget {
  Q_OBJECT

 public:
  explicit VeskButtonLabel(const QString& text, char16_t icon = 0, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return _text; }
  void setStyle(const TextStyle& style, qreal iconSize);
  const TextStyle& style() const { return _style; }
  void setColor(const QColor& color);
  QColor color() const { return _style.color; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  char16_t _icon;
  TextStyle _style;
  qreal _iconSize = 18;
  static constexpr qreal kIconGap = 8;
};

}  // namespace vesk
