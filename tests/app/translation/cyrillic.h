#pragma once

#include <QRegularExpression>
#include <QString>

namespace vesk::testing {

// A Russian letter (any Cyrillic one) in `text`.
inline bool hasCyrillic(const QString& text) {
  static const QRegularExpression kCyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  return text.contains(kCyrillic);
}

}  // namespace vesk::testing
