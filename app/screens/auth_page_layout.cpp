#include "app/screens/auth_page_layout.h"

#include <QVBoxLayout>

#include "app/widgets/centred_row.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_surface.h"

namespace vesk {

QWidget* transparentColumn() {
  auto* w = new QWidget;
  makeTransparent(w);
  return w;
}

QWidget* authPage(QWidget* content, qreal maxWidth, bool centred) {
  auto* card = new VeskSurface(content, QMargins(20, 22, 20, 22));
  card->setObjectName(QStringLiteral("authCard"));
  card->setMaximumWidth(int(maxWidth));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* holder = transparentColumn();
  auto* column = new QVBoxLayout(holder);
  // Room for the card's shadow inside the scrolled area.
  column->setContentsMargins(20, 24, 20, 32);
  if (centred) column->addStretch(1);
  column->addLayout(centredRow(card));
  column->addStretch(1);

  return veskScrollArea(holder);
}

}  // namespace vesk
