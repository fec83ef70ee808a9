#include "app/widgets/vesk_tinted_box.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr qreal kIconSize = 20;
}  // namespace

VeskTintedBox::VeskTintedBox(char16_t glyph, ColourFn colour, ThemedLabel::StyleFn textStyle, QWidget* parent)
    : QWidget(parent), _colour(std::move(colour)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  _icon = new ThemedLabel(VeskIcons::glyph(glyph), [colour = _colour](const VeskTheme& t) {
    return TextStyle{kIconSize, 400, 0, 1.0, colour(t)};
  });
  _icon->setFont(VeskFonts::iconFont(kIconSize));
  _icon->setAlignment(Qt::AlignTop);
  row->addWidget(_icon, 0, Qt::AlignTop);
  _text = new ThemedLabel(QString(), std::move(textStyle));
  _text->setWordWrap(true);
  row->addWidget(_text, 1);
  // The icon glyph needs the icon font after every restyle.
  onThemeChanged(this, [this] { _icon->setFont(VeskFonts::iconFont(kIconSize)); update(); });
}

void VeskTintedBox::setText(const QString& text) { _text->setText(text); }

QString VeskTintedBox::text() const { return _text->text(); }

void VeskTintedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(path, withOpacity(_colour(currentTheme()), kTint));
}

}  // namespace vesk
