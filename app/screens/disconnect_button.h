#pragma once

#include <QAbstractButton>

namespace vesk {

class VeskButtonLabel;
class VeskInk;

// The dashboard's "Отключиться": a full-width filled button in the error colours (error background,
// on-error foreground) with the broken-link icon; greyed out like any filled button when disabled.
class DisconnectButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr char16_t kLinkOffGlyph = 0xe16f;

  DisconnectButton(const QString& text, qreal height, QWidget* parent = nullptr);

  VeskButtonLabel* label() const { return _label; }
  QColor background() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _retheme();

  qreal _height;
  VeskButtonLabel* _label;
  VeskInk* _ink;
};

}  // namespace vesk
