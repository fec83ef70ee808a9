#include "app/screens/auth_page_layout.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/vesk_surface.h"

namespace vesk {

namespace {
void makeTransparent(QWidget* w) {
  w->setAutoFillBackground(false);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::transparent);
  p.setColor(QPalette::Base, Qt::transparent);
  w->setPalette(p);
}
}  // namespace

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
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(card, 1000);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeTransparent(scroll);
  makeTransparent(scroll->viewport());
  scroll->setWidget(holder);
  return scroll;
}

}  // namespace vesk
