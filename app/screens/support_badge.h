#pragma once

#include <QWidget>

namespace vesk {

// The "24/7" pill of the support card: white bold text on the brand gradient (light) or a primary tint (dark).
class SupportBadge : public QWidget {
  Q_OBJECT

 public:
  explicit SupportBadge(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

}  // namespace vesk
