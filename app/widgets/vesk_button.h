#pragma once

#include <QAbstractButton>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskButtonLabel;
class VeskInk;
class VeskKeyboardFocus;

// The theme's standard buttons: filled (primary), outlined and text, with an optional leading icon.
class VeskButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  enum class Kind { filled, outlined, text };

  VeskButton(Kind kind, const QString& text, char16_t icon = 0, QWidget* parent = nullptr);

  Kind kind() const { return _kind; }
  VeskButtonLabel* label() const { return _label; }
  // A destructive text or outlined button draws its label in the error colour.
  void setDestructive(bool destructive);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // A button named by its label, which the owner may change after construction.
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QString accessibleFallbackName() const override;
  // Busy while the holder shows a spinner in it.
  void addAccessibleState(QAccessible::State& state) const override;
  VeskKeyboardFocus* keyboardFocus() const { return _focus; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  Kind _kind;
  bool _destructive = false;
  VeskButtonLabel* _label;
  VeskInk* _ink;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
