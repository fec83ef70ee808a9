#include "app/services/vpn_start_request.h"

namespace vesk {
namespace {

EncodableValue text(const QString& value) { return EncodableValue(value.toStdString()); }

}  // namespace

EncodableValue VpnStartRequest::toEncodable() const {
  EncodableList servers;
  servers.reserve(serverIpv4s.size());
  for (const QString& address : serverIpv4s) servers.push_back(text(address));

  EncodableMap map;
  map.emplace("configPath", text(configPath));
  map.emplace("vpnServerIpv4", text(serverIpv4s.value(0)));
  map.emplace("vpnServerIpv4List", std::move(servers));
  const bool proxyMode = mode == ConnectionMode::proxy;
  map.emplace("systemMixedPort", std::int32_t{proxyMode ? endpoints.httpPort : kSystemMixedPort});
  map.emplace("applySystemProxy", proxyMode);
  if (proxyMode) {
    map.emplace("connectionMode", text(ConnectionModes::key(mode)));
    map.emplace("proxyCore", text(proxyCore));
    map.emplace("httpProxyPort", std::int32_t{endpoints.httpPort});
    map.emplace("socksProxyPort", std::int32_t{endpoints.socksPort});
    map.emplace("statsPort", std::int32_t{endpoints.statsPort});
    map.emplace("statsSecret", text(endpoints.statsSecret));
  }
  const bool singbox = backend == Backend::singbox;
  map.emplace("windowsVpnBackend", singbox ? "singbox" : "xray");
  if (singbox) {
    map.emplace("singboxLogPath", text(singboxLogPath));
  } else if (!proxyMode) {
    map.emplace("socksHost", text(socksHost));
    map.emplace("socksUser", text(socksUser));
    map.emplace("socksPass", text(socksPass));
  }
  // Sent only when on: a host that predates it reads the call as before.
  if (leakGuard && !proxyMode) map.emplace("leakGuard", true);
  return EncodableValue(std::move(map));
}

}  // namespace vesk
