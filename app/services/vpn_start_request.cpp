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
  map.emplace("systemMixedPort", std::int32_t{kSystemMixedPort});
  map.emplace("applySystemProxy", false);
  const bool singbox = backend == Backend::singbox;
  map.emplace("windowsVpnBackend", singbox ? "singbox" : "xray");
  if (singbox) {
    map.emplace("singboxLogPath", text(singboxLogPath));
  } else {
    map.emplace("socksHost", text(socksHost));
    map.emplace("socksUser", text(socksUser));
    map.emplace("socksPass", text(socksPass));
  }
  return EncodableValue(std::move(map));
}

}  // namespace vesk
