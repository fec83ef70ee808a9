#include "app/foundation/app_error.h"

namespace vesk {

QString errorTextOf(const std::exception& error) {
  QString text;
  if (const auto* app = dynamic_cast<const AppError*>(&error)) {
    text = app->message();
  } else {
    text = QString::fromUtf8(error.what());
  }
  const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
  if (at >= 0) text.remove(at, 11);
  return text;
}

}  // namespace vesk
