#pragma once

#include <QWidget>

namespace vesk {

class ThemedLabel;

// The error box of the sign-in forms: an error icon and the text (wrapped), both in the theme's error
// colour, on a light tint of it.
class VeskErrorBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr qreal kTint = 0.1;

  explicit VeskErrorBox(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemedLabel* _icon;
  ThemedLabel* _text;
};

}  // namespace vesk
