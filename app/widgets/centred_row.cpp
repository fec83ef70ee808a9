#include "app/widgets/centred_row.h"

namespace vesk {

QHBoxLayout* centredRow(QWidget* card) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(card, 1000);
  row->addStretch(1);
  return row;
}

}  // namespace vesk
