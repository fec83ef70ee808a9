#include "app/widgets/vesk_segmented_selector_accessible.h"

#include "app/widgets/vesk_segmented_selector.h"

namespace vesk {

AccessibleSegmentedSelector::AccessibleSegmentedSelector(VeskSegmentedSelector* selector)
    : AccessibleControlInterface(selector) {}

AccessibleSegmentedSelector::~AccessibleSegmentedSelector() {
  for (QAccessible::Id id : std::as_const(_segments)) {
    if (id) QAccessible::deleteAccessibleInterface(id);
  }
}

VeskSegmentedSelector* AccessibleSegmentedSelector::_selector() const {
  return qobject_cast<VeskSegmentedSelector*>(object());
}

int AccessibleSegmentedSelector::childCount() const {
  const VeskSegmentedSelector* selector = _selector();
  return selector ? selector->count() : 0;
}

QAccessibleInterface* AccessibleSegmentedSelector::child(int index) const {
  VeskSegmentedSelector* selector = _selector();
  if (!selector || index < 0 || index >= selector->count()) return nullptr;
  // Made on first use and owned by the accessibility cache until this interface goes.
  if (_segments.size() < selector->count()) _segments.resize(selector->count());
  if (QAccessible::Id id = _segments[index]) return QAccessible::accessibleInterface(id);
  auto* segment = new AccessibleSegment(selector, index);
  _segments[index] = QAccessible::registerAccessibleInterface(segment);
  return segment;
}

int AccessibleSegmentedSelector::indexOfChild(const QAccessibleInterface* child) const {
  if (!child || child->role() != QAccessible::RadioButton) return -1;
  for (qsizetype i = 0; i < _segments.size(); ++i) {
    if (_segments[i] && QAccessible::accessibleInterface(_segments[i]) == child) return int(i);
  }
  return -1;
}

QAccessibleInterface* AccessibleSegmentedSelector::childAt(int x, int y) const {
  for (int i = 0; i < childCount(); ++i) {
    QAccessibleInterface* segment = child(i);
    if (segment && segment->rect().contains(x, y)) return segment;
  }
  return nullptr;
}

QAccessibleInterface* AccessibleSegmentedSelector::focusChild() const {
  const VeskSegmentedSelector* selector = _selector();
  return selector && selector->hasFocus() ? child(selector->selected()) : nullptr;
}

void AccessibleSegmentedSelector::announceSelection(VeskSegmentedSelector* selector, int previous, int current) {
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(selector);
  if (!group) return;
  QAccessible::State checked;
  checked.checked = true;
  for (int index : {previous, current}) {
    if (QAccessibleInterface* segment = group->child(index)) {
      QAccessibleStateChangeEvent event(segment, checked);
      announce(event);
    }
  }
  if (selector->hasFocus()) announceFocus(selector);
}

void AccessibleSegmentedSelector::announceFocus(VeskSegmentedSelector* selector) {
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(selector);
  if (QAccessibleInterface* segment = group ? group->child(selector->selected()) : nullptr) {
    QAccessibleEvent event(segment, QAccessible::Focus);
    announce(event);
  }
}

AccessibleSegment::AccessibleSegment(VeskSegmentedSelector* selector, int index) : _selector(selector), _index(index) {}

bool AccessibleSegment::isValid() const { return _selector && _index < _selector->count(); }

QWindow* AccessibleSegment::window() const {
  QAccessibleInterface* group = parent();
  return group ? group->window() : nullptr;
}

QAccessibleInterface* AccessibleSegment::parent() const {
  return _selector ? QAccessible::queryAccessibleInterface(_selector.data()) : nullptr;
}

QString AccessibleSegment::text(QAccessible::Text t) const {
  return t == QAccessible::Name && _selector ? _selector->segmentLabel(_index) : QString();
}

QRect AccessibleSegment::rect() const {
  if (!_selector) return {};
  const QRect local = _selector->segmentRect(_index);
  return QRect(_selector->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State AccessibleSegment::state() const {
  QAccessible::State s;
  if (!_selector) {
    s.invalid = true;
    return s;
  }
  s.checkable = true;
  s.checked = _selector->selected() == _index;
  s.focusable = _selector->focusPolicy() != Qt::NoFocus;
  s.focused = s.checked && _selector->hasFocus();
  s.disabled = !_selector->isEnabled();
  s.invisible = !_selector->isVisible();
  return s;
}

void* AccessibleSegment::interface_cast(QAccessible::InterfaceType type) {
  return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList AccessibleSegment::actionNames() const {
  if (!_selector || !_selector->isEnabled()) return {};
  return {pressAction(), toggleAction()};
}

void AccessibleSegment::doAction(const QString& actionName) {
  if (_selector && (actionName == pressAction() || actionName == toggleAction())) _selector->choose(_index);
}

}  // namespace vesk
