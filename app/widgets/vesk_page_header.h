#pragma once

#include "app/widgets/themed_label.h"

namespace vesk {

// A page title: large title style, weight 800, letter spacing -0.4, line height 1.1, on-surface.
class VeskPageHeader : public ThemedLabel {
  Q_OBJECT

 public:
  explicit VeskPageHeader(const QString& title, QWidget* parent = nullptr);
};

}  // namespace vesk
