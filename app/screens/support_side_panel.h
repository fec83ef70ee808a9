#pragma once

#include <QWidget>

namespace vesk {

class VeskShadowEffect;

// The wide layout's side panel: a tinted box with the card shadow, holding the shield icon, the title and
// a line pointing to the button.
class SupportSidePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 20;

  explicit SupportSidePanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VeskShadowEffect* _shadow;
};

}  // namespace vesk
