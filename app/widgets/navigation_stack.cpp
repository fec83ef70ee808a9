#include "app/widgets/navigation_stack.h"

#include <QApplication>
#include <QPointer>
#include <QStackedLayout>

#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_focus_keeper.h"
#include "app/widgets/vesk_keyboard_focus.h"

namespace vesk {

NavigationStack::NavigationStack(QWidget* root, QWidget* parent)
    : QWidget(parent), _root(root), _layout(new QStackedLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->addWidget(root);
}

void NavigationStack::push(QWidget* page) {
  QPointer<QWidget> guard(page);
  auto* frame = new PageFrame(page, [this, guard] {
    if (guard) remove(guard);
  });
  _frames.append(frame);
  _layout->addWidget(frame);
  _layout->setCurrentWidget(frame);
  emit pagesChanged();
}

void NavigationStack::pop() {
  if (!_frames.isEmpty()) remove(_frames.last()->page());
}

void NavigationStack::closePage(QWidget* page) {
  if (auto* stack = of(page); stack && stack->remove(page)) return;
  page->close();
}

bool NavigationStack::remove(QWidget* page) {
  for (qsizetype i = 0; i < _frames.size(); ++i) {
    PageFrame* frame = _frames[i];
    if (frame->page() != page) continue;
    // The keyboard goes with the page that comes back, not with the one that goes (nor is it lost when the
    // page had let it go, e.g. with a form disabled while it was sent).
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused ? frame->isAncestorOf(focused) : isVisible();
    const Qt::FocusReason reason = VeskKeyboardFocus::reasonToRestore(focused);
    _frames.removeAt(i);
    QWidget* incoming = _frames.isEmpty() ? _root : static_cast<QWidget*>(_frames.last());
    _layout->setCurrentWidget(incoming);
    _layout->removeWidget(frame);
    frame->hide();
    // Later: the page may be closing itself from one of its own handlers.
    frame->deleteLater();
    if (hadFocus) VeskFocusKeeper::focusInside(incoming, reason);
    emit pagesChanged();
    return true;
  }
  return false;
}

QWidget* NavigationStack::topPage() const { return _frames.isEmpty() ? _root : _frames.last()->page(); }

NavigationStack* NavigationStack::of(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<NavigationStack*>(w)) return stack;
  }
  return nullptr;
}

}  // namespace vesk
