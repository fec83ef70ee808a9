#pragma once

#include <QAbstractButton>

namespace vesk {

class ThemedLabel;
class VeskInk;

// One tariff on the subscription page: a radio mark, the plan's name (bold) and its price line. The selected
// tile is tinted with the primary colour; the others are neutral. A tap emits clicked().
class PlanTile : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 14;

  PlanTile(const QString& name, const QString& priceLine, bool selected, QWidget* parent = nullptr);

  bool isSelected() const { return _selected; }
  QString name() const;
  QString priceLine() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _retheme();

  bool _selected;
  ThemedLabel* _radio;
  ThemedLabel* _name;
  ThemedLabel* _price;
  VeskInk* _ink;
};

}  // namespace vesk
