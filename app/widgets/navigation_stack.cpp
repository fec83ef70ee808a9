#include "app/widgets/navigation_stack.h"

#include <QPointer>
#include <QStackedLayout>

#include "app/widgets/page_frame.h"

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
    _frames.removeAt(i);
    _layout->removeWidget(frame);
    frame->hide();
    // Later: the page may be closing itself from one of its own handlers.
    frame->deleteLater();
    _layout->setCurrentWidget(_frames.isEmpty() ? _root : static_cast<QWidget*>(_frames.last()));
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
