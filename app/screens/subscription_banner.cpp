#include "app/screens/subscription_banner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr qreal kIconSize = 20;
}  // namespace

SubscriptionBanner::SubscriptionBanner(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  _icon = new ThemedLabel(VeskIcons::glyph(kVerifiedGlyph), [](const VeskTheme& t) {
    return TextStyle{kIconSize, 400, 0, 1.0, t.colors.primary};
  });
  _icon->setFont(VeskFonts::iconFont(kIconSize));
  row->addWidget(_icon, 0, Qt::AlignTop);
  _text = new ThemedLabel(QString(), [](const VeskTheme& t) { return t.text.bodyMedium.withWeight(600); });
  _text->setWordWrap(true);
  _text->setObjectName(QStringLiteral("bannerText"));
  row->addWidget(_text, 1);
  onThemeChanged(this, [this] { _icon->setFont(VeskFonts::iconFont(kIconSize)); update(); });
}

void SubscriptionBanner::setText(const QString& text) { _text->setText(text); }

QString SubscriptionBanner::text() const { return _text->text(); }

void SubscriptionBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(path, withOpacity(currentTheme().colors.primary, kTint));
}

}  // namespace vesk
