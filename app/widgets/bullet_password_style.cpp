#include "app/widgets/bullet_password_style.h"

#include <QLineEdit>

namespace vesk {

void BulletPasswordStyle::apply(QLineEdit* edit) {
  auto* style = new BulletPasswordStyle;
  style->setParent(edit);
  edit->setStyle(style);
  edit->setEchoMode(QLineEdit::Password);
}

int BulletPasswordStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                   QStyleHintReturn* returnData) const {
  if (hint == SH_LineEdit_PasswordCharacter) return kBullet;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace vesk
