#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/services/connection_mode.h"
#include "app/services/proxy_endpoints.h"
#include "engine/encodable_value.h"

namespace vesk {

// The argument of "startVpn": what the host needs to bring the tunnel up.
struct VpnStartRequest {
  enum class Backend { singbox, xray };

  static constexpr int kSystemMixedPort = 7890;

  QString configPath;
  QStringList serverIpv4s;  // resolved, in order; never empty when sent
  Backend backend = Backend::xray;
  QString singboxLogPath;  // sing-box path only
  QString socksHost;       // Xray full-tunnel path only
  QString socksUser;       // Xray full-tunnel path only: the credentials of Xray's SOCKS inbound
  QString socksPass;
  // Full tunnel: the host keeps IPv6 from leaving around the tunnel (Xray path: IPv6 routes onto the adapter).
  bool leakGuard = false;
  // Proxy mode: the core the document was built for ("xray", "sing-box", "v2ray") and its loopback ports.
  ConnectionMode mode = ConnectionMode::tun;
  QString proxyCore;
  ProxyEndpoints endpoints;

  // The channel map. Keys are written in the order the host documents them; the map type keeps its own
  // (sorted) order, and the host reads by key.
  EncodableValue toEncodable() const;
};

}  // namespace vesk
