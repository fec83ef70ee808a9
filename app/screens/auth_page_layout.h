#pragma once

#include <QWidget>

namespace vesk {

// The page of the sign-in forms: a card (VeskSurface) centred at most `maxWidth` wide, at the top of a page
// (or in its middle when `centred`) that scrolls when the window is too low. Returns the page; `content`
// goes into the card.
QWidget* authPage(QWidget* content, qreal maxWidth, bool centred = false);

// A transparent container for form content.
QWidget* transparentColumn();

}  // namespace vesk
