#include "app/widgets/vesk_button_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/widgets/vesk_accessible.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

VeskButtonLabel::VeskButtonLabel(const QString& text, char16_t icon, QWidget* parent)
    : QWidget(parent), _text(text), _icon(icon) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Painted text: screen readers (and tests) read it here.
  setAccessibleName(text);
}

void VeskButtonLabel::setText(const QString& text) {
  _text = text;
  setAccessibleName(text);
  // The button around the label is named by it.
  if (parentWidget()) announceNameChange(parentWidget());
  updateGeometry();
  update();
}

void VeskButtonLabel::setStyle(const TextStyle& style, qreal iconSize) {
  _style = style;
  _iconSize = iconSize;
  updateGeometry();
  update();
}

void VeskButtonLabel::setColor(const QColor& color) {
  _style.color = color;
  update();
}

QSize VeskButtonLabel::sizeHint() const {
  const QFontMetricsF fm(VeskFonts::font(_style));
  qreal w = fm.horizontalAdvance(_text);
  if (_icon) w += _iconSize + (_text.isEmpty() ? 0 : kIconGap);
  const qreal h = std::max({_style.size * _style.height, fm.height(), _icon ? _iconSize : 0.0});
  return QSize(int(std::ceil(w)) + 1, int(std::ceil(h)));
}

QSize VeskButtonLabel::minimumSizeHint() const {
  const QSize full = sizeHint();
  return QSize(std::min(full.width(), int(std::ceil(_icon ? _iconSize + kIconGap + 24 : 24))), full.height());
}

void VeskButtonLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(_style.color);
  const QFont font = VeskFonts::font(_style);
  const QFontMetricsF fm(font);
  const qreal iconPart = _icon ? _iconSize + (_text.isEmpty() ? 0 : kIconGap) : 0;
  const QString shown = fm.elidedText(_text, Qt::ElideRight, std::max<qreal>(0, width() - iconPart));
  const qreal contentWidth = iconPart + fm.horizontalAdvance(shown);
  qreal x = std::max<qreal>(0, (width() - contentWidth) / 2.0);
  if (_icon) {
    p.setFont(VeskFonts::iconFont(_iconSize));
    p.drawText(QRectF(x, (height() - _iconSize) / 2.0, _iconSize, _iconSize), Qt::AlignCenter,
               VeskIcons::glyph(_icon));
    x += iconPart;
  }
  p.setFont(font);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace vesk
