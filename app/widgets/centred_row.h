#pragma once

#include <QHBoxLayout>

namespace vesk {

// A row holding `card` in the middle, as wide as the room allows up to the card's maximum width.
QHBoxLayout* centredRow(QWidget* card);

}  // namespace vesk
