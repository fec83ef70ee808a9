#pragma once

#include <QProxyStyle>

class QLineEdit;

namespace vesk {

// Hides a line edit's input as "•" (U+2022) whatever the platform style's own password character is.
class BulletPasswordStyle : public QProxyStyle {
  Q_OBJECT

 public:
  static constexpr char16_t kBullet = 0x2022;

  // Sets password echo on `edit` and gives it this style (owned by the edit).
  static void apply(QLineEdit* edit);

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace vesk
