#include <netdb.h>
#include <sys/socket.h>

#include "app/foundation/app_error.h"
#include "app/services/system_name_lookup.h"

namespace vesk {

QList<QHostAddress> SystemNameLookup::lookup(const QString& name, LookupFamily family) {
  addrinfo hints{};
  hints.ai_family = family == LookupFamily::ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* results = nullptr;
  const int status = getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &results);
  if (status != 0) throw AppError(QString::fromLocal8Bit(gai_strerror(status)));
  QList<QHostAddress> addresses;
  for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
    if (entry->ai_addr) addresses.append(QHostAddress(entry->ai_addr));
  }
  freeaddrinfo(results);
  return addresses;
}

}  // namespace vesk
