#include "app/widgets/gradient_icon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

GradientIcon::GradientIcon(char16_t glyph, qreal size, QWidget* parent) : QWidget(parent), _glyph(glyph), _size(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GradientIcon::sizeHint() const { return QSize(int(std::ceil(_size)), int(std::ceil(_size))); }

void GradientIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = VeskFonts::iconFont(_size);
  const QString text = VeskIcons::glyph(_glyph);
  QPainterPath path;
  path.addText(0, 0, font, text);
  // Centre the glyph's outline in the widget.
  const QRectF bounds = path.boundingRect();
  const QRectF box((width() - _size) / 2, (height() - _size) / 2, _size, _size);
  const QFontMetricsF fm(font);
  const qreal advance = fm.horizontalAdvance(text);
  path.translate(box.left() + (_size - advance) / 2, box.top() + (_size - bounds.height()) / 2 - bounds.top());
  p.fillPath(path, VeskTokens::brandGradient(box));
}

}  // namespace vesk
