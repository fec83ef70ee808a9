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

}  // namespace vesk
