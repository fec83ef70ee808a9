#include "app/widgets/vesk_section_label.h"

namespace vesk {

VeskSectionLabel::VeskSectionLabel(const QString& text, QWidget* parent)
    : ThemedLabel(text.toUpper(),
                  [](const VeskTheme& t) {
                    return t.text.labelSmall.withWeight(700).withLetterSpacing(1.1).withColor(
                        withOpacity(t.colors.onSurfaceVariant, 0.85));
                  },
                  parent) {
  setContentsMargins(4, 2, 0, 6);
  restyle();
}

}  // namespace vesk
