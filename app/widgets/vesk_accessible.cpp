#include "app/widgets/vesk_accessible.h"

#include <QAbstractButton>
#include <QWidget>

namespace vesk {

namespace {

QAccessibleInterface* controlFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* control = dynamic_cast<AccessibleControl*>(object);
  return control ? control->createAccessibleInterface(static_cast<QWidget*>(object)) : nullptr;
}

std::function<void(QAccessibleEvent*)>& listener() {
  static std::function<void(QAccessibleEvent*)> f;
  return f;
}

bool pressable(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

}  // namespace

AccessibleControl::AccessibleControl() {
  static const bool installed = [] {
    QAccessible::installFactory(controlFactory);
    return true;
  }();
  (void)installed;
}

QAccessibleInterface* AccessibleControl::createAccessibleInterface(QWidget* self) {
  return new AccessibleControlInterface(self);
}

AccessibleControlInterface::AccessibleControlInterface(QWidget* widget) : QAccessibleWidget(widget) {}

const AccessibleControl* AccessibleControlInterface::_control() const {
  return dynamic_cast<const AccessibleControl*>(object());
}

QAccessible::Role AccessibleControlInterface::role() const {
  const AccessibleControl* control = _control();
  return control ? control->accessibleRole() : QAccessibleWidget::role();
}

QString AccessibleControlInterface::text(QAccessible::Text t) const {
  QString text = QAccessibleWidget::text(t);
  const AccessibleControl* control = _control();
  if (!text.isEmpty() || !control) return text;
  if (t == QAccessible::Name) return control->accessibleFallbackName();
  if (t == QAccessible::Description) return control->accessibleFallbackDescription();
  return text;
}

QAccessible::State AccessibleControlInterface::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  if (const AccessibleControl* control = _control()) control->addAccessibleState(state);
  if (auto* button = qobject_cast<const QAbstractButton*>(object())) state.pressed = button->isDown();
  return state;
}

QStringList AccessibleControlInterface::actionNames() const {
  QStringList names;
  const QAccessible::Role r = role();
  if (pressable(r) && widget()->isEnabled()) {
    names << pressAction();
    if (r == QAccessible::CheckBox || r == QAccessible::RadioButton) names << toggleAction();
  }
  return names + QAccessibleWidget::actionNames();
}

void AccessibleControlInterface::doAction(const QString& actionName) {
  if (actionName == pressAction() || actionName == toggleAction()) {
    if (auto* button = qobject_cast<QAbstractButton*>(object()); button && pressable(role())) button->click();
    return;
  }
  QAccessibleWidget::doAction(actionName);
}

void announce(QAccessibleEvent& event) {
  if (listener()) listener()(&event);
  QAccessible::updateAccessibility(&event);
}

void announceStateChange(QObject* object, QAccessible::State changed) {
  QAccessibleStateChangeEvent event(object, changed);
  announce(event);
}

void announceNameChange(QObject* object) {
  QAccessibleEvent event(object, QAccessible::NameChanged);
  announce(event);
}

void announceDescriptionChange(QObject* object) {
  QAccessibleEvent event(object, QAccessible::DescriptionChanged);
  announce(event);
}

void setAnnouncementListener(std::function<void(QAccessibleEvent*)> f) { listener() = std::move(f); }

}  // namespace vesk
