#pragma once

#include "app/widgets/vesk_tinted_box.h"

namespace vesk {

// The error box of the forms: an error icon and the (selectable) text, both in the theme's error colour, on
// a light tint of it.
class VeskErrorBox : public VeskTintedBox {
  Q_OBJECT

 public:
  explicit VeskErrorBox(QWidget* parent = nullptr);
};

}  // namespace vesk
