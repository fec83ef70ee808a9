#pragma once

#include "app/widgets/vesk_tinted_box.h"

namespace vesk {

// The dashboard's subscription line: a verified badge and the text, in a box tinted with the primary colour.
class SubscriptionBanner : public VeskTintedBox {
  Q_OBJECT

 public:
  static constexpr char16_t kVerifiedGlyph = 0xef76;

  explicit SubscriptionBanner(QWidget* parent = nullptr);
};

}  // namespace vesk
