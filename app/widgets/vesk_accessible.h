#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <functional>

class QWidget;

namespace vesk {

// What a painted control tells assistive technology: its role, the name and description that it shows as
// painted text, and the state beyond focus and enabled (checked, selected, busy). The custom controls
// inherit it; the first one created installs the factory that hands out their accessible interfaces.
class AccessibleControl {
 public:
  AccessibleControl();
  virtual ~AccessibleControl() = default;

  virtual QAccessible::Role accessibleRole() const = 0;
  // Used while the widget's own accessibleName / accessibleDescription (or tooltip) is empty.
  virtual QString accessibleFallbackName() const { return {}; }
  virtual QString accessibleFallbackDescription() const { return {}; }
  virtual void addAccessibleState(QAccessible::State& state) const { Q_UNUSED(state); }
  // The interface for `self`, this control as a widget. A control with parts of its own returns its own kind.
  virtual QAccessibleInterface* createAccessibleInterface(QWidget* self);
};

// The interface of an AccessibleControl: a leaf (the control's painted texts are its name and description)
// with the control's role and state. "Press", and "Toggle" of a check box or radio button, click a button.
class AccessibleControlInterface : public QAccessibleWidget {
 public:
  explicit AccessibleControlInterface(QWidget* widget);

  QAccessible::Role role() const override;
  QString text(QAccessible::Text t) const override;
  QAccessible::State state() const override;
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;

 private:
  // Looked up on every call: while the widget is being destroyed its control part is already gone.
  const AccessibleControl* _control() const;
};

// Tells assistive technology of a change (QAccessible::updateAccessibility, which passes it on only while
// assistive technology is active). Every change the custom controls announce goes through here.
void announce(QAccessibleEvent& event);
// That `changed` flags of `object`'s state, or its name or description, changed.
void announceStateChange(QObject* object, QAccessible::State changed);
void announceNameChange(QObject* object);
void announceDescriptionChange(QObject* object);
// Hears every announcement first, whether or not assistive technology is active (tests: the offscreen
// platform never activates it); an empty function stops listening.
void setAnnouncementListener(std::function<void(QAccessibleEvent*)> listener);

}  // namespace vesk
