#pragma once

#include <QAbstractButton>

namespace vesk {

class VeskButtonLabel;
class VeskInk;

// The theme's standard buttons: filled (primary), outlined and text, with an optional leading icon.
class VeskButton : public QAbstractButton {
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  Kind _kind;
  bool _destructive = false;
  VeskButtonLabel* _label;
  VeskInk* _ink;
};

}  // namespace vesk
