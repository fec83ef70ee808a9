#pragma once

#include <QAccessibleWidget>
#include <QList>
#include <QPointer>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskSegmentedSelector;

// A segmented selector for assistive technology: a group whose children are its segments as radio buttons
// (checked = selected, focused = selected while the selector has focus). Pressing a segment chooses it.
class AccessibleSegmentedSelector : public AccessibleControlInterface {
 public:
  explicit AccessibleSegmentedSelector(VeskSegmentedSelector* selector);
  ~AccessibleSegmentedSelector() override;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

  // The selection moved from `previous` to `current`: both segments' checked state changed, and the
  // focus follows the selection while the selector has it.
  static void announceSelection(VeskSegmentedSelector* selector, int previous, int current);
  // The selector got focus: the focus is on its selected segment.
  static void announceFocus(VeskSegmentedSelector* selector);

 private:
  VeskSegmentedSelector* _selector() const;

  mutable QList<QAccessible::Id> _segments;
};

// One segment of a selector, as a radio button.
class AccessibleSegment : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  AccessibleSegment(VeskSegmentedSelector* selector, int index);

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::RadioButton; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  int index() const { return _index; }

 private:
  QPointer<VeskSegmentedSelector> _selector;
  int _index;
};

}  // namespace vesk
