#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskInk;
class VeskKeyboardFocus;

// A navigation pill of the main shell's top bar: icon and one-line label. Selected: primary tint and
// outline, primary icon and bold label; otherwise transparent with a faint outline. For assistive technology
// a page tab, selected while its page is shown.
class TopNavItem : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  TopNavItem(char16_t icon, const QString& label, bool selected, std::function<void()> onTap,
             QWidget* parent = nullptr);

  bool isSelected() const { return _selected; }
  void setSelected(bool selected);
  QString label() const { return _label; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::PageTab; }
  QString accessibleFallbackName() const override { return _label; }
  void addAccessibleState(QAccessible::State& state) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t _icon;
  QString _label;
  bool _selected;
  std::function<void()> _onTap;
  VeskInk* _ink;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
