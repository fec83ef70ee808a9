#include "app/widgets/themed_label.h"

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

ThemedLabel::ThemedLabel(const QString& text, StyleFn style, QWidget* parent)
    : QLabel(text, parent), _style(std::move(style)) {
  setTextFormat(Qt::PlainText);
  // The style's colour also inside buttons, whose children would otherwise draw in the button-text role.
  setForegroundRole(QPalette::WindowText);
  restyle();
  onThemeChanged(this, [this] { restyle(); });
}

void ThemedLabel::setStyleFn(StyleFn style) {
  _style = std::move(style);
  restyle();
}

TextStyle ThemedLabel::currentStyle() const { return _style(currentTheme()); }

void ThemedLabel::restyle() {
  const TextStyle s = currentStyle();
  setFont(VeskFonts::font(s));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, s.color);
  p.setColor(QPalette::Text, s.color);
  setPalette(p);
  // Single-line labels keep the style's line height inside their margins.
  if (!wordWrap()) {
    const QMargins m = contentsMargins();
    setMinimumHeight(int(std::ceil(s.size * s.height)) + m.top() + m.bottom());
  }
}

}  // namespace vesk
