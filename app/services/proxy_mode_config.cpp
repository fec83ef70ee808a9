#include "app/services/proxy_mode_config.h"

#include <nlohmann/json.hpp>

#include "app/services/config_document.h"
#include "app/services/singbox_config.h"
#include "app/services/vless_link.h"
#include "app/services/xray_config.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kHttpInTag[] = "http-in";
constexpr char kSocksInTag[] = "socks-in";
constexpr char kApiTag[] = "api";

Json loopback() { return Json(ProxyEndpoints::kListenAddress); }

}  // namespace

QString ProxyModeConfig::xrayDocument(const QString& link, const ProxyEndpoints& endpoints) {
  const VlessLink vless = VlessLink::parse(link, VlessReading::kXray);

  Json http = Json::object();
  http["tag"] = kHttpInTag;
  http["listen"] = loopback();
  http["port"] = endpoints.httpPort;
  http["protocol"] = "http";
  http["settings"] = Json::object();
  Json socks = Json::object();
  socks["tag"] = kSocksInTag;
  socks["listen"] = loopback();
  socks["port"] = endpoints.socksPort;
  socks["protocol"] = "socks";
  socks["settings"] = Json{{"udp", true}};
  Json api = Json::object();
  api["tag"] = kApiTag;
  api["listen"] = loopback();
  api["port"] = endpoints.statsPort;
  api["protocol"] = "dokodemo-door";
  api["settings"] = Json{{"address", ProxyEndpoints::kListenAddress}};

  Json toApi = Json::object();
  toApi["type"] = "field";
  toApi["inboundTag"] = Json::array({kApiTag});
  toApi["outboundTag"] = kApiTag;
  Json rules = Json::array({std::move(toApi)});
  for (Json& rule : XrayConfig::_buildRoutingRules()) rules.push_back(std::move(rule));

  Json document = Json::object();
  document["log"] = Json{{"loglevel", "warning"}};
  document["stats"] = Json::object();
  document["api"] = Json{{"tag", kApiTag}, {"services", Json::array({"StatsService"})}};
  document["policy"] = Json{{"system", Json{{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};
  document["inbounds"] = Json::array({std::move(http), std::move(socks), std::move(api)});
  document["outbounds"] = XrayConfig::_buildOutbounds(vless, QString());
  // Names are not looked up here: the server resolves them, so no query leaves outside the tunnel.
  document["routing"] = Json{{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
  return ConfigDocument::dump(document);
}

QString ProxyModeConfig::singboxDocument(const QString& link, const ProxyEndpoints& endpoints) {
  const VlessLink vless = VlessLink::parse(link, VlessReading::kSingbox);

  Json http = Json::object();
  http["type"] = "http";
  http["tag"] = kHttpInTag;
  http["listen"] = loopback();
  http["listen_port"] = endpoints.httpPort;
  Json socks = Json::object();
  socks["type"] = "socks";
  socks["tag"] = kSocksInTag;
  socks["listen"] = loopback();
  socks["listen_port"] = endpoints.socksPort;

  Json clashApi = Json::object();
  clashApi["external_controller"] =
      ConfigDocument::utf8(QStringLiteral("%1:%2").arg(QLatin1String(ProxyEndpoints::kListenAddress)).arg(endpoints.statsPort));
  clashApi["secret"] = ConfigDocument::utf8(endpoints.statsSecret);

  Json document = Json::object();
  document["log"] = Json{{"level", "warn"}, {"timestamp", true}};
  // Only the server's own name, when it has one, is looked up here.
  document["dns"] = Json{{"servers", Json::array({Json{{"type", "local"}, {"tag", "local"}}})}};
  document["inbounds"] = Json::array({std::move(http), std::move(socks)});
  document["outbounds"] = Json::array({SingboxConfig::_buildVlessOutbound(vless), Json{{"type", "direct"}, {"tag", "direct"}}});
  document["route"] = Json{{"final", "proxy"}};
  document["experimental"] = Json{{"clash_api", std::move(clashApi)}};
  return ConfigDocument::dump(document);
}

}  // namespace vesk
