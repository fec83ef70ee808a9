#pragma once

#include "app/widgets/themed_label.h"

namespace vesk {

// A section caption shown in upper case: small label style, weight 700, letter spacing 1.1,
// on-surface-variant at 0.85; margins 4 left, 2 top, 6 bottom.
class VeskSectionLabel : public ThemedLabel {
  Q_OBJECT

 public:
  explicit VeskSectionLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace vesk
