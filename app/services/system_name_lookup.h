#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace vesk {

enum class LookupFamily { ipv4Only, any };

// The operating system's resolver (getaddrinfo). Blocking: call it off the event loop.
class SystemNameLookup {
 public:
  // The addresses in the order the system gives them; throws AppError when the lookup fails.
  static QList<QHostAddress> lookup(const QString& name, LookupFamily family);
};

}  // namespace vesk
