#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "app/widgets/themed_label.h"

namespace vesk {

struct VeskTheme;

// An icon and a wrapped text in a rounded box tinted with one theme colour, which also colours the icon.
// The error box and the dashboard's subscription banner are two of them.
class VeskTintedBox : public QWidget {
  Q_OBJECT

 public:
  using ColourFn = std::function<QColor(const VeskTheme&)>;

  static constexpr qreal kRadius = 12;
  static constexpr qreal kTint = 0.1;

  VeskTintedBox(char16_t glyph, ColourFn colour, ThemedLabel::StyleFn textStyle, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

  ThemedLabel* _icon;
  ThemedLabel* _text;

 private:
  ColourFn _colour;
};

}  // namespace vesk
