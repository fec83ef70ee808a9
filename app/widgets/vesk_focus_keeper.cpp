#include "app/widgets/vesk_focus_keeper.h"

#include <QApplication>
#include <QWidget>

#include "app/widgets/vesk_keyboard_focus.h"

namespace vesk {

VeskFocusKeeper::VeskFocusKeeper(const QWidget* content) {
  const QWidget* focused = QApplication::focusWidget();
  if (!content || !focused || !content->isAncestorOf(focused)) return;
  _name = focused->objectName();
  _reason = VeskKeyboardFocus::reasonToRestore(focused);
}

void VeskFocusKeeper::restore(QWidget* content) const {
  if (_name.isEmpty() || !content) return;
  if (auto* again = content->findChild<QWidget*>(_name); again && again->isEnabled()) {
    again->setFocus(Qt::FocusReason(_reason));
  }
}

void VeskFocusKeeper::focusInside(QWidget* page, Qt::FocusReason reason) {
  const auto takes = [page](const QWidget* w) {
    return w && w != page && page->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
  };
  // The control it had last, unless that one went with a rebuild; else its first in Tab order.
  QWidget* target = page->focusWidget();
  if (target && target->focusProxy()) target = target->focusProxy();
  for (QWidget* w = page->nextInFocusChain(); !takes(target) && w != page; w = w->nextInFocusChain()) {
    if (takes(w) && !w->focusProxy()) target = w;
  }
  if (takes(target)) target->setFocus(reason);
}

}  // namespace vesk
