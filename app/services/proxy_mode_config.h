#pragma once

#include <QString>

#include "app/services/proxy_endpoints.h"

namespace vesk {

// The documents of proxy mode: the core alone, with an HTTP and a SOCKS inbound on loopback without
// credentials (desktop proxy settings cannot carry any) and its statistics endpoint on loopback. No
// adapter, no routes, no DNS of its own: names go to the server inside the VLESS stream.
class ProxyModeConfig {
 public:
  // For Xray and for v2ray (the fields used are the same in both); statistics through the StatsService API.
  // Throws AppError with the texts of VlessLink or the percent decoder.
  static QString xrayDocument(const QString& link, const ProxyEndpoints& endpoints);
  // For sing-box; statistics through its clash API with the endpoints' secret.
  static QString singboxDocument(const QString& link, const ProxyEndpoints& endpoints);
};

}  // namespace vesk
