#pragma once

#include <QWidget>

namespace vesk {

class ThemedLabel;

// The dashboard's subscription line: a verified badge and the text, in a box tinted with the primary colour.
class SubscriptionBanner : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr qreal kTint = 0.1;
  static constexpr char16_t kVerifiedGlyph = 0xef76;

  explicit SubscriptionBanner(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemedLabel* _icon;
  ThemedLabel* _text;
};

}  // namespace vesk
