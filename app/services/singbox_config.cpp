#include "app/services/singbox_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <vector>

#include "app/foundation/app_error.h"
#include "app/services/config_document.h"
#include "app/services/proxy_cores.h"
#include "app/services/routing_rules.h"
#include "app/services/xray_config.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

Json toJson(const QString& text) {
  return Json(ConfigDocument::utf8(text));
}

Json routeDirect() {
  Json rule = Json::object();
  rule["action"] = "route";
  rule["outbound"] = "direct";
  return rule;
}

Json toJsonList(const QStringList& items) {
  Json list = Json::array();
  for (const QString& item : items) list.push_back(toJson(item));
  return list;
}

Json russianSuffixes() {
  Json list = Json::array();
  for (const char* suffix : RoutingRules::kRussianSuffixes) list.push_back(suffix);
  return list;
}

// The names the user's choices send direct, as the match keys of one rule each ("domain" exact,
// "domain_suffix" for the name and every name under it); the caller adds what the rule does.
std::vector<Json> directNameMatches(const RoutingOptions& options) {
  std::vector<Json> matches;
  if (options.directRussian) matches.push_back(Json{{"domain_suffix", russianSuffixes()}});
  const RoutingRules::DirectNames names = RoutingRules::directNames(options.directDomains);
  if (!names.isEmpty()) {
    Json match = Json::object();
    if (!names.exact.isEmpty()) match["domain"] = toJsonList(names.exact);
    if (!names.suffixes.isEmpty()) match["domain_suffix"] = toJsonList(names.suffixes);
    matches.push_back(std::move(match));
  }
  return matches;
}

// Route rules of the user's choices, after the sniffer (so that names read from TLS and HTTP match) and the
// server's bypass, before the private and reject rules. They leave by the physical adapter
// (auto_detect_interface).
void appendDirectRoutes(Json& rules, const RoutingOptions& options) {
  for (Json rule : directNameMatches(options)) {
    rule["action"] = "route";
    rule["outbound"] = "direct";
    rules.push_back(std::move(rule));
  }
  const QStringList programs = RoutingRules::directPrograms(options.directPrograms);
  if (!programs.isEmpty()) {
    Json rule = Json::object();
    rule["process_path"] = toJsonList(programs);
    rule["action"] = "route";
    rule["outbound"] = "direct";
    rules.push_back(std::move(rule));
  }
}

// Names that go direct are looked up by the local resolver too, so their addresses are the ones the
// physical network sees.
void appendDirectDnsRules(Json& dnsRules, const RoutingOptions& options) {
  for (Json rule : directNameMatches(options)) {
    rule["action"] = "route";
    rule["server"] = "local";
    dnsRules.push_back(std::move(rule));
  }
}

}  // namespace

QCoro::Task<QString> SingboxConfig::buildConfigFromSubscription(QString subscriptionSource,
                                                                QStringList serverIpv4s, RoutingOptions options) {
  const std::optional<QString> link = co_await XrayConfig::extractVlessLink(subscriptionSource);
  if (!link || link->isEmpty()) throw AppError(VlessLink::noLinkMessage());
  co_return _buildConfigFromVless(*link, serverIpv4s, options);
}

QString SingboxConfig::_buildConfigFromVless(const QString& link, const QStringList& serverIpv4s,
                                            const RoutingOptions& options) {
  const VlessLink vless = VlessLink::parse(link, VlessReading::kSingbox);
  const bool hostIsName = !_looksLikeIpv4(vless.host);

  Json rules = Json::array();
  rules.push_back(Json{{"action", "sniff"}, {"timeout", "500ms"}});
  rules.push_back(Json{{"protocol", Json::array({"dns"})}, {"action", "hijack-dns"}});
  for (const QString& entry : serverIpv4s) {
    const QString address = entry.trimmed();
    if (address.isEmpty()) continue;
    Json rule = routeDirect();
    rule["ip_cidr"] = Json::array({toJson(address + QStringLiteral("/32"))});
    rules.push_back(std::move(rule));
  }
  if (hostIsName) {
    Json rule = routeDirect();
    rule["domain"] = Json::array({toJson(vless.host)});
    rules.push_back(std::move(rule));
  }
  appendDirectRoutes(rules, options);
  Json privateRule = routeDirect();
  privateRule["ip_is_private"] = true;
  rules.push_back(std::move(privateRule));
  Json netbios = Json::object();
  netbios["network"] = Json::array({"udp"});
  netbios["port"] = Json::array({135, 137, 138, 139, 5353});
  netbios["action"] = "reject";
  rules.push_back(std::move(netbios));
  Json multicast = Json::object();
  multicast["ip_cidr"] = Json::array({"224.0.0.0/3", "ff00::/8"});
  multicast["action"] = "reject";
  rules.push_back(std::move(multicast));

  Json proxy = _buildVlessOutbound(vless);

  Json remoteDns = Json::object();
  remoteDns["type"] = "https";
  remoteDns["tag"] = "remote";
  remoteDns["server"] = "8.8.8.8";
  remoteDns["detour"] = "proxy";
  remoteDns["tls"] = Json{{"enabled", true}, {"server_name", kGoogleDnsHost}};
  Json dnsRules = Json::array();
  if (hostIsName) {
    // The server's own name is looked up outside the tunnel.
    Json rule = Json::object();
    rule["domain"] = Json::array({toJson(vless.host)});
    rule["action"] = "route";
    rule["server"] = "local";
    dnsRules.push_back(std::move(rule));
  }
  appendDirectDnsRules(dnsRules, options);
  Json dns = Json::object();
  dns["independent_cache"] = true;
  dns["servers"] = Json::array({Json{{"type", "local"}, {"tag", "local"}}, std::move(remoteDns)});
  dns["rules"] = std::move(dnsRules);
  dns["final"] = "remote";
  dns["strategy"] = "ipv4_only";

  Json tun = Json::object();
  tun["type"] = "tun";
  tun["tag"] = "tun-in";
  tun["interface_name"] = kInterfaceName;
  tun["address"] = Json::array({"172.19.0.1/28"});
  tun["mtu"] = 9000;
  tun["auto_route"] = true;
  // Strict routing keeps IPv6 and the system's own DNS queries from leaving around the adapter.
  tun["strict_route"] = options.leakGuard;
  tun["stack"] = "system";

  Json route = Json::object();
  route["auto_detect_interface"] = true;
  route["default_domain_resolver"] = Json{{"server", "local"}};
  route["rules"] = std::move(rules);
  route["final"] = "proxy";

  Json document = Json::object();
  document["log"] = Json{{"level", "info"}, {"timestamp", true}};
  document["dns"] = std::move(dns);
  document["inbounds"] = Json::array({std::move(tun)});
  document["outbounds"] = Json::array({std::move(proxy), Json{{"type", "direct"}, {"tag", "direct"}}});
  document["route"] = std::move(route);
  return ConfigDocument::dump(document);
}

nlohmann::ordered_json SingboxConfig::_buildVlessOutbound(const VlessLink& vless) {
  const std::optional<Json> transport = _buildTransport(vless.network, vless.query);
  const std::optional<Json> tls = _buildTls(vless.fingerprint, vless.query, vless.publicKey, vless.security,
                                            vless.shortId, vless.serverName);
  Json proxy = Json::object();
  proxy["type"] = "vless";
  proxy["tag"] = "proxy";
  proxy["server"] = toJson(vless.host);
  proxy["server_port"] = vless.port;
  proxy["uuid"] = toJson(vless.userId);
  // Flow control applies to plain TCP only.
  if (!vless.flow.isEmpty() && !transport) proxy["flow"] = toJson(vless.flow);
  if (tls) proxy["tls"] = *tls;
  if (transport) proxy["transport"] = *transport;
  if (!_looksLikeIpv4(vless.host)) proxy["domain_resolver"] = Json{{"server", "local"}};
  return proxy;
}

QCoro::Task<bool> SingboxConfig::canUseSingBoxForSubscription(QString subscriptionSource,
                                                              QString programDir) {
  const std::optional<QString> link = co_await XrayConfig::extractVlessLink(subscriptionSource);
  if (!link || link->isEmpty()) co_return false;
  const QString network = _parseQuery(*link).value(QStringLiteral("type"), QStringLiteral("tcp")).toLower();
  // These transports exist only in Xray.
  if (network == u"xhttp" || network == u"splithttp") co_return false;
  co_return QFileInfo(singBoxPath(programDir)).isFile();
}

QString SingboxConfig::singBoxPath(const QString& programDir) {
  const QString folder = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
  return QDir(folder).filePath(QStringLiteral("%1/%2").arg(QLatin1String(ProxyCores::kBinFolder),
                                                           QLatin1String(ProxyCores::kSingBoxFile)));
}

std::optional<nlohmann::ordered_json> SingboxConfig::_buildTls(
    const QString& fingerprint, const VlessQuery& query, const QString& publicKey, const QString& security,
    const QString& shortId, const QString& serverName) {
  if (security == u"none") return std::nullopt;
  const Json utls = Json{{"enabled", true}, {"fingerprint", toJson(fingerprint)}};
  Json alpn = Json::array();
  for (const QString& item : ConfigDocument::alpnList(query)) alpn.push_back(toJson(item));

  Json tls = Json::object();
  tls["enabled"] = true;
  tls["server_name"] = toJson(serverName);
  if (security == u"reality" && !publicKey.isEmpty() && !shortId.isEmpty()) {
    tls["utls"] = utls;
    if (!alpn.empty()) tls["alpn"] = std::move(alpn);
    Json reality = Json::object();
    reality["enabled"] = true;
    reality["public_key"] = toJson(publicKey);
    reality["short_id"] = toJson(shortId);
    tls["reality"] = std::move(reality);
    return tls;
  }
  if (ConfigDocument::allowsInsecure(query)) tls["insecure"] = true;
  if (!alpn.empty()) tls["alpn"] = std::move(alpn);
  tls["utls"] = utls;
  return tls;
}

std::optional<nlohmann::ordered_json> SingboxConfig::_buildTransport(const QString& network,
                                                                     const VlessQuery& query) {
  const QString path = query.value(QStringLiteral("path"), QStringLiteral("/"));
  const QString host = query.value(QStringLiteral("host"), QString());
  Json transport = Json::object();
  if (network == u"grpc") {
    transport["type"] = "grpc";
    transport["service_name"] = toJson(query.value(QStringLiteral("serviceName"), QString()));
    const QString authority = query.value(QStringLiteral("authority"), QString());
    if (!authority.isEmpty()) transport["authority"] = toJson(authority);
    return transport;
  }
  if (network == u"ws") {
    transport["type"] = "ws";
    transport["path"] = toJson(path);
    if (!host.isEmpty()) transport["headers"] = Json{{"Host", toJson(host)}};
    const QString earlyData =
        query.value(QStringLiteral("eh"), QStringLiteral("earlyDataHeaderName"), QString());
    if (earlyData == QLatin1String(kEarlyDataHeader)) transport["early_data_header_name"] = kEarlyDataHeader;
    return transport;
  }
  if (network == u"httpupgrade") {
    transport["type"] = "httpupgrade";
    transport["path"] = toJson(path);
    if (!host.isEmpty()) transport["host"] = toJson(host);
    return transport;
  }
  if (network == u"quic") {
    transport["type"] = "quic";
    return transport;
  }
  if (network == u"tcp" && query.value(QStringLiteral("headerType"), QString()).toLower() == u"http") {
    transport["type"] = "http";
    if (!host.isEmpty()) transport["host"] = Json::array({toJson(host)});
    transport["path"] = toJson(path);
    return transport;
  }
  return std::nullopt;
}

VlessQuery SingboxConfig::_parseQuery(const QString& link) {
  const QString rest = _restNoHash(link);
  const qsizetype question = rest.indexOf(u'?');
  if (question < 0) return {};
  return VlessLink::parseQuery(rest.mid(question + 1));
}

}  // namespace vesk
