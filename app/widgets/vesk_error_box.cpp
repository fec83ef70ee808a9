#include "app/widgets/vesk_error_box.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr char16_t kErrorOutline = 0xe001;
constexpr qreal kIconSize = 20;
}  // namespace

VeskErrorBox::VeskErrorBox(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  _icon = new ThemedLabel(VeskIcons::glyph(kErrorOutline), [](const VeskTheme& t) {
    return TextStyle{kIconSize, 400, 0, 1.0, t.colors.error};
  });
  _icon->setFont(VeskFonts::iconFont(kIconSize));
  _icon->setAlignment(Qt::AlignTop);
  _icon->setObjectName(QStringLiteral("errorIcon"));
  row->addWidget(_icon, 0, Qt::AlignTop);
  _text = new ThemedLabel(QString(), [](const VeskTheme& t) { return t.text.bodyMedium.withColor(t.colors.error); });
  _text->setWordWrap(true);
  _text->setObjectName(QStringLiteral("errorText"));
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(_text, 1);
  // The icon glyph needs the icon font after every restyle.
  onThemeChanged(this, [this] { _icon->setFont(VeskFonts::iconFont(kIconSize)); update(); });
}

void VeskErrorBox::setText(const QString& text) { _text->setText(text); }

QString VeskErrorBox::text() const { return _text->text(); }

void VeskErrorBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(path, withOpacity(currentTheme().colors.error, kTint));
}

}  // namespace vesk
