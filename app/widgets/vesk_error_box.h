#pragma once

#include <optional>

#include "app/widgets/vesk_tinted_box.h"

namespace vesk {

// The error box of the forms: an error icon and the (selectable) text, both in the theme's error colour, on
// a light tint of it.
class VeskErrorBox : public VeskTintedBox {
  Q_OBJECT

 public:
  explicit VeskErrorBox(QWidget* parent = nullptr);

  // Whether `error` gives a box at all: an empty text would be an empty red box.
  static bool shows(const std::optional<QString>& error) { return error && !error->isEmpty(); }
  // Shows `error`, or hides the box when shows() says there is nothing to show.
  void showError(const std::optional<QString>& error);
};

}  // namespace vesk
