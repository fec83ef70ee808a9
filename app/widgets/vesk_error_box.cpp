#include "app/widgets/vesk_error_box.h"

#include "app/widgets/theme_controller.h"

namespace vesk {

namespace {
constexpr char16_t kErrorOutline = 0xe001;
}  // namespace

VeskErrorBox::VeskErrorBox(QWidget* parent)
    : VeskTintedBox(
          kErrorOutline, [](const VeskTheme& t) { return t.colors.error; },
          [](const VeskTheme& t) { return t.text.bodyMedium.withColor(t.colors.error); }, parent) {
  _icon->setObjectName(QStringLiteral("errorIcon"));
  _text->setObjectName(QStringLiteral("errorText"));
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void VeskErrorBox::showError(const std::optional<QString>& error) {
  setText(error.value_or(QString()));
  setVisible(shows(error));
}

}  // namespace vesk
