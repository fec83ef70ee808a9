#pragma once

#include <QString>

namespace vesk {

// Masks what may be secret in a line the application did not write itself (the core's own log): VLESS ids
// and other UUIDs, whole vless:// links, the user and password part of any address, bearer tokens, and the
// values of user, password, token, secret and uuid fields.
class LogRedaction {
 public:
  static constexpr char kMask[] = "***";

  static QString redactLine(const QString& line);
};

}  // namespace vesk
