#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/foundation/app_error.h"
#include "app/services/system_name_lookup.h"

namespace vesk {

QList<QHostAddress> SystemNameLookup::lookup(const QString& name, LookupFamily family) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw AppError(QStringLiteral("WSAStartup failed"));
  ADDRINFOW hints{};
  hints.ai_family = family == LookupFamily::ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* results = nullptr;
  const std::wstring wide = name.toStdWString();
  const int status = GetAddrInfoW(wide.c_str(), nullptr, &hints, &results);
  if (status != 0) {
    WSACleanup();
    throw AppError(QStringLiteral("GetAddrInfoW failed: %1").arg(status));
  }
  QList<QHostAddress> addresses;
  for (const ADDRINFOW* entry = results; entry; entry = entry->ai_next) {
    if (entry->ai_addr) addresses.append(QHostAddress(entry->ai_addr));
  }
  FreeAddrInfoW(results);
  WSACleanup();
  return addresses;
}

}  // namespace vesk
