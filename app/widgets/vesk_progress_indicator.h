#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

// The spinner and the progress bar: indeterminate unless a value (0..1) is set; primary colour unless
// the holder sets one. A progress bar for assistive technology, busy while indeterminate.
class VeskProgressIndicator : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  enum class Kind { circular, linear };

  explicit VeskProgressIndicator(Kind kind = Kind::circular, qreal diameter = 24, QWidget* parent = nullptr);

  void setColor(const QColor& color);
  void setValue(std::optional<qreal> value);
  std::optional<qreal> value() const { return _value; }
  Kind kind() const { return _kind; }
  QColor color() const;

  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
  void addAccessibleState(QAccessible::State& state) const override { state.busy = !_value.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Kind _kind;
  qreal _diameter;
  std::optional<QColor> _color;
  std::optional<qreal> _value;
  QVariantAnimation _phase;
};

}  // namespace vesk
