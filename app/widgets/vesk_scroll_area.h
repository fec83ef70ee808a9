#pragma once

#include <QScrollArea>

class QScrollBar;

namespace vesk {

// Clears a widget's own background so that the page behind it shows through.
void makeTransparent(QWidget* widget);

// A frameless, transparent scroll area over `content` (made transparent too) that scrolls only up and
// down, with a thin bar in the theme's colours instead of the platform's wide one.
QScrollArea* veskScrollArea(QWidget* content);

// The thin vertical bar of veskScrollArea, for any other scrolled view; follows theme changes.
void styleVeskScrollBar(QScrollBar* bar);

}  // namespace vesk
