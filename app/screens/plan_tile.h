#pragma once

#include <QAbstractButton>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class ThemedLabel;
class VeskInk;
class VeskKeyboardFocus;

// One tariff on the subscription page: a radio mark, the plan's name (bold) and its price line. The selected
// tile is tinted with the primary colour; the others are neutral. A tap (or Space, Enter) emits clicked().
// Assistive technology sees a radio button named by the plan, described by the price, checked when selected.
class PlanTile : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 14;

  PlanTile(const QString& name, const QString& priceLine, bool selected, QWidget* parent = nullptr);

  bool isSelected() const { return _selected; }
  QString name() const;
  QString priceLine() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
  void addAccessibleState(QAccessible::State& state) const override {
    state.checkable = true;
    state.checked = _selected;
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _retheme();

  bool _selected;
  ThemedLabel* _radio;
  ThemedLabel* _name;
  ThemedLabel* _price;
  VeskInk* _ink;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
