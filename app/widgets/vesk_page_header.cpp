#include "app/widgets/vesk_page_header.h"

namespace vesk {

VeskPageHeader::VeskPageHeader(const QString& title, QWidget* parent)
    : ThemedLabel(title,
                  [](const VeskTheme& t) {
                    return t.text.titleLarge.withWeight(800).withLetterSpacing(-0.4).withHeight(1.1).withColor(
                        t.colors.onSurface);
                  },
                  parent) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace vesk
