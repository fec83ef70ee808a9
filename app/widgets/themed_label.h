#pragma once

#include <QLabel>
#include <functional>

#include "app/theme/app_theme.h"

namespace vesk {

// A label whose font and colour come from a text style of the current theme and follow theme changes.
class ThemedLabel : public QLabel {
  Q_OBJECT

 public:
  using StyleFn = std::function<TextStyle(const VeskTheme&)>;

  ThemedLabel(const QString& text, StyleFn style, QWidget* parent = nullptr);

  void setStyleFn(StyleFn style);
  TextStyle currentStyle() const;

 protected:
  void restyle();

 private:
  StyleFn _style;
};

}  // namespace vesk
