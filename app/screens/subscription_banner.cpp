#include "app/screens/subscription_banner.h"

#include "app/widgets/theme_controller.h"

namespace vesk {

SubscriptionBanner::SubscriptionBanner(QWidget* parent)
    : VeskTintedBox(
          kVerifiedGlyph, [](const VeskTheme& t) { return t.colors.primary; },
          [](const VeskTheme& t) { return t.text.bodyMedium.withWeight(600); }, parent) {
  _text->setObjectName(QStringLiteral("bannerText"));
}

}  // namespace vesk
