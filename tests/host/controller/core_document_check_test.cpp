#include "host/controller/core_document_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/services/proxy_mode_config.h"
#include "app/services/singbox_config.h"
#include "app/services/xray_config.h"

namespace vesk::testing {
namespace {

namespace ctl = vesk::controller;
using Kind = ctl::CoreDocumentKind;
using Json = nlohmann::ordered_json;

// The values a reason must never carry: the VLESS id, the SOCKS account, the statistics secret.
constexpr char kUserId[] = "0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr char kSocksUser[] = "u8Kq2Lm9Xz4Wp7Rt";
constexpr char kSocksPass[] = "Pa55Wd0rdAbCdEfG";
constexpr char kStatsSecret[] = "Qw3rTy7Ui9Op1As2Df4Gh6Jk";
// Put into every value an edit adds, so that a reason quoting it is caught too.
constexpr char kInjected[] = "C:\\ProgramData\\injected-marker";
constexpr char kLan[] = "192.168.1.20";

const XrayConfig::SocksAccount kAccount{kSocksUser, kSocksPass};

ProxyEndpoints Endpoints() {
  ProxyEndpoints endpoints;
  endpoints.httpPort = 18080;
  endpoints.socksPort = 18081;
  endpoints.statsPort = 18082;
  endpoints.statsSecret = kStatsSecret;
  return endpoints;
}

QString Link(const std::string& query) {
  return QString::fromStdString(std::string("vless://") + kUserId + "@vpn.example.com:443?" + query +
                                "#Main");
}

// The queries of the builders' own case tables: every transport, security and flow they write.
const char* const kQueries[] = {
    "",
    "security=none",
    "security=reality&sni=www.example.org&fp=firefox&pbk=Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF&sid="
    "6ba85179e30d4fc2,aa&"
    "spx=%2Fdocs&type=tcp&flow=xtls-rprx-vision",
    "security=tls&pbk=K&sid=01",
    "type=ws&security=tls&host=front.example.net&sni=front.example.net",
    "type=ws&path=%2Fws&host=front.example.net&eh=Sec-WebSocket-Protocol&security=tls&alpn=http/1.1&"
    "flow=xtls-rprx-vision",
    "type=ws&path=&host=&security=none",
    "type=WS&host=h&flow=f",
    "type=httpupgrade&path=/u&host=h&security=none",
    "type=grpc&serviceName=tunnel&authority=grpc.example.com&security=none&mode=multi",
    "type=grpc&authority=&security=reality&pbk=PBK&sid=ab&alpn=h2",
    "type=xhttp&path=%2Fxh%3Fed%3D2048&host=xh.example.com&mode=packet-up&security=reality&pbk=PBK&sid=abcd&"
    "fp=safari",
    "type=xhttp&mode=",
    "type=splithttp&security=tls&path=",
    "type=quic&security=tls",
    "type=kcp",
    "security=tls&alpn=h2,%20http/1.1&allowInsecure=TRUE&fp=chrome&type=tcp",
    "alpn=h2,,h2%09x&insecure=1&security=tls",
    "type=tcp&headerType=HTTP&path=/a&host=h.example.com&security=none",
    "headerType=http&path=&security=tls&insecure=1&fp=",
};

struct Built {
  std::string name;
  Kind kind;
  std::string lanAddress;
  std::string text;
};

// What the app's builders write for one link, in all four kinds and with the variants of their inputs.
std::vector<Built> BuildAll(const QString& link) {
  const std::string name = link.toStdString();
  return {
      {name + " / xray tunnel on the LAN", Kind::kXrayTunnel, kLan,
       XrayConfig::_buildConfigFromVless(link, "203.0.113.10", kLan, kAccount).toStdString()},
      {name + " / xray tunnel on loopback", Kind::kXrayTunnel, "",
       XrayConfig::_buildConfigFromVless(link, "", "", {}).toStdString()},
      {name + " / sing-box tunnel", Kind::kSingBoxTunnel, "",
       SingboxConfig::_buildConfigFromVless(link, {"203.0.113.10", " 203.0.113.11 ", ""}).toStdString()},
      {name + " / sing-box tunnel without servers", Kind::kSingBoxTunnel, "",
       SingboxConfig::_buildConfigFromVless(link, {}).toStdString()},
      {name + " / xray proxy", Kind::kXrayProxy, "",
       ProxyModeConfig::xrayDocument(link, Endpoints()).toStdString()},
      {name + " / sing-box proxy", Kind::kSingBoxProxy, "",
       ProxyModeConfig::singboxDocument(link, Endpoints()).toStdString()},
  };
}

TEST(CoreDocumentCheckTest, EveryDocumentTheAppBuildsIsAccepted) {
  std::vector<QString> links;
  for (const char* query : kQueries) links.push_back(Link(query));
  // Hosts as IPv4, IPv6 and a name, and ports the link gives as it stands.
  links.push_back("vless://id-6@[2001:db8::1]:8443?security=reality&pbk=K&sid=01");
  links.push_back("vless://id-w@192.0.2.44:8080?type=ws&security=tls");
  links.push_back("vless://@h:-1?security=none");
  links.push_back("vless://id@h:0x1F90");
  std::size_t checked = 0;
  for (const QString& link : links) {
    for (const Built& built : BuildAll(link)) {
      const ctl::CoreDocumentVerdict verdict =
          ctl::CheckCoreDocument(built.text, {built.kind, built.lanAddress});
      EXPECT_TRUE(verdict.accepted) << built.name << ": " << verdict.reason;
      ++checked;
    }
  }
  EXPECT_EQ(checked, links.size() * 6);
}

// Every combination of the user's routing choices, as the builders write it for both tunnel kinds.
TEST(CoreDocumentCheckTest, EveryRoutingChoiceTheBuildersWriteIsAccepted) {
  // As many names as the application keeps.
  QStringList manyNames;
  for (int i = 0; i < 250; ++i) {
    manyNames << QStringLiteral("site%1.example").arg(i) << QStringLiteral("*.zone-%1.example").arg(i);
  }
  const QString links[] = {Link("type=ws&security=tls&host=front.example.net"),
                           "vless://id@203.0.113.7:443?security=none"};
  constexpr int kChoices = 32;
  std::size_t checked = 0;
  for (const QString& link : links) {
    for (int choice = 0; choice < kChoices; ++choice) {
      RoutingOptions options{.leakGuard = (choice & 1) != 0,
                             .directRussian = (choice & 2) != 0,
                             .directInterface = "Беспроводная сеть 2",
                             .geoipAvailable = (choice & 4) != 0};
      if (choice & 8)
        options.directDomains = {"a.example", "*.b.example", "xn--p1ai", "*.xn--80ak6aa92e.com"};
      if (choice == kChoices - 1) options.directDomains += manyNames;
      if (choice & 16)
        options.directPrograms = {"C:\\Program Files\\App\\app.exe", "\\\\srv\\share\\tool.exe"};
      const std::string name = link.toStdString() + " / choice " + std::to_string(choice);
      const Built built[] = {
          {name + " / xray tunnel on the LAN", Kind::kXrayTunnel, kLan,
           XrayConfig::_buildConfigFromVless(link, "203.0.113.10", kLan, kAccount, options).toStdString()},
          {name + " / xray tunnel on loopback", Kind::kXrayTunnel, "",
           XrayConfig::_buildConfigFromVless(link, "", "", {}, options).toStdString()},
          {name + " / sing-box tunnel", Kind::kSingBoxTunnel, "",
           SingboxConfig::_buildConfigFromVless(link, {"203.0.113.10"}, options).toStdString()},
      };
      for (const Built& document : built) {
        const ctl::CoreDocumentVerdict verdict =
            ctl::CheckCoreDocument(document.text, {document.kind, document.lanAddress});
        EXPECT_TRUE(verdict.accepted) << document.name << ": " << verdict.reason;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, std::size(links) * kChoices * 3);
}

TEST(CoreDocumentCheckTest, GoldenDocumentsAreAccepted) {
  const QDir golden(QStringLiteral(VESK_SOURCE_DIR "/tests/app/services/golden"));
  const QStringList files = golden.entryList({"*.json"}, QDir::Files);
  ASSERT_GE(files.size(), 10);
  for (const QString& file : files) {
    QFile document(golden.filePath(file));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const Kind kind = file.startsWith("singbox") ? Kind::kSingBoxTunnel : Kind::kXrayTunnel;
    const ctl::CoreDocumentVerdict verdict =
        ctl::CheckCoreDocument(document.readAll().toStdString(), {kind, kLan});
    EXPECT_TRUE(verdict.accepted) << file.toStdString() << ": " << verdict.reason;
  }
}

// --- refusals, each one small edit of a real document ---

std::string XrayTunnel() {
  return XrayConfig::_buildConfigFromVless(Link("security=tls&sni=s.example&alpn=h2"), "203.0.113.10", kLan,
                                           kAccount)
      .toStdString();
}
std::string SingBoxTunnel() {
  return SingboxConfig::_buildConfigFromVless(
             Link("security=reality&pbk=Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF&sid=6ba85179&flow=xtls-rprx-vision"),
             {"203.0.113.10"})
      .toStdString();
}
RoutingOptions AllRoutingChoices() {
  return {.leakGuard = true,
          .directRussian = true,
          .directDomains = {"a.example", "*.b.example"},
          .directPrograms = {"C:\\Program Files\\App\\app.exe"},
          .directInterface = "Ethernet 2",
          .geoipAvailable = true};
}
// routing.rules: [0] QUIC block, [1] .ru names, [2] geoip:ru, [3] the user's names, [4] the rest to "proxy".
std::string XrayTunnelRouted() {
  return XrayConfig::_buildConfigFromVless(Link("security=tls&sni=s.example"), "203.0.113.10", kLan, kAccount,
                                           AllRoutingChoices())
      .toStdString();
}
// route.rules: [0] sniff, [1] hijack-dns, [2] server address, [3] server name, [4] .ru names, [5] the user's
// names, [6] programs, [7] private, [8] [9] reject; dns.rules: [0] server name, [1] .ru names, [2] the
// user's.
std::string SingBoxTunnelRouted() {
  return SingboxConfig::_buildConfigFromVless(Link("security=tls&sni=s.example"), {"203.0.113.10"},
                                              AllRoutingChoices())
      .toStdString();
}
std::string XrayProxy() {
  return ProxyModeConfig::xrayDocument(Link("type=ws&security=tls"), Endpoints()).toStdString();
}
std::string SingBoxProxy() {
  return ProxyModeConfig::singboxDocument(Link("type=grpc&security=tls"), Endpoints()).toStdString();
}

std::string Edited(const std::string& text, const std::function<void(Json&)>& edit) {
  Json document = Json::parse(text);
  edit(document);
  return document.dump(2);
}

std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Refusal {
  const char* name;
  Kind kind;
  std::string text;
  const char* reason;
  std::string lanAddress = kLan;
};

std::vector<Refusal> Refusals() {
  const std::string xray = XrayTunnel();
  const std::string singbox = SingBoxTunnel();
  const std::string xrayProxy = XrayProxy();
  const std::string singboxProxy = SingBoxProxy();
  std::string padded = singbox;
  padded.append(ctl::kMaxCoreDocumentBytes + 1 - padded.size(), ' ');
  std::string repeated = singbox;
  repeated.replace(repeated.find("\"level\": \"info\""), 15, "\"level\": \"info\", \"level\": \"debug\"");
  std::string badUtf8 = xray;
  badUtf8[badUtf8.find("\"warning\"") + 1] = '\xff';
  return {
      // Files written or read by the core.
      {"sing-box log to a file", Kind::kSingBoxTunnel,
       Edited(singbox, [](Json& d) { d["log"]["output"] = kInjected; }),
       "key the app never writes: log.output"},
      {"xray access log", Kind::kXrayTunnel, Edited(xray, [](Json& d) { d["log"]["access"] = kInjected; }),
       "key the app never writes: log.access"},
      {"xray error log", Kind::kXrayProxy, Edited(xrayProxy, [](Json& d) { d["log"]["error"] = kInjected; }),
       "key the app never writes: log.error"},
      {"remote rule set", Kind::kSingBoxTunnel,
       Edited(
           singbox,
           [](Json& d) {
             d["route"]["rule_set"] = Json::array({{{"type", "remote"}, {"tag", "x"}, {"url", kInjected}}});
           }),
       "key the app never writes: route.rule_set"},
      {"rule that reads a rule set", Kind::kSingBoxTunnel,
       Edited(singbox, [](Json& d) { d["route"]["rules"][2]["rule_set"] = Json::array({kInjected}); }),
       "key the app never writes: route.rules[2].rule_set"},
      {"tls certificate file", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["outbounds"][0]["tls"]["certificate_path"] = kInjected; }),
       "key the app never writes: outbounds[0].tls.certificate_path"},
      {"xray certificate files", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                d["outbounds"][0]["streamSettings"]["tlsSettings"]["certificates"] =
                    Json::array({{{"certificateFile", kInjected}}});
              }),
       "key the app never writes: outbounds[0].streamSettings.tlsSettings.certificates"},
      {"geosite file in a routing rule", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) { d["routing"]["rules"][1]["domain"] = Json::array({"geosite:injected-marker"}); }),
       "key the app never writes: routing.rules[1].domain"},
      {"cache file", Kind::kSingBoxProxy,
       Edited(singboxProxy,
              [](Json& d) {
                d["experimental"]["cache_file"] = {{"enabled", true}, {"path", kInjected}};
              }),
       "key the app never writes: experimental.cache_file"},
      // APIs beyond the proxy kinds' own.
      {"xray api in the tunnel", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                d["api"] = {{"tag", "api"}, {"services", Json::array({"HandlerService"})}};
              }),
       "key the app never writes: api"},
      {"xray handler service", Kind::kXrayProxy,
       Edited(xrayProxy, [](Json& d) { d["api"]["services"].push_back("HandlerService"); }),
       "wrong number of items: api.services"},
      {"sing-box experimental in the tunnel", Kind::kSingBoxTunnel,
       Edited(singbox,
              [](Json& d) {
                d["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:9090"}}}};
              }),
       "key the app never writes: experimental"},
      {"clash api serving a folder", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["experimental"]["clash_api"]["external_ui"] = kInjected; }),
       "key the app never writes: experimental.clash_api.external_ui"},
      {"clash api downloading a panel", Kind::kSingBoxProxy,
       Edited(singboxProxy,
              [](Json& d) { d["experimental"]["clash_api"]["external_ui_download_url"] = kInjected; }),
       "key the app never writes: experimental.clash_api.external_ui_download_url"},
      {"clash api on every address", Kind::kSingBoxProxy,
       Edited(singboxProxy,
              [](Json& d) { d["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:18082"; }),
       "listen address not allowed: experimental.clash_api.external_controller"},
      {"clash api without a secret", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["experimental"]["clash_api"]["secret"] = ""; }),
       "text empty or too long: experimental.clash_api.secret"},
      // Listeners.
      {"proxy inbound on every address", Kind::kXrayProxy,
       Edited(xrayProxy, [](Json& d) { d["inbounds"][0]["listen"] = "0.0.0.0"; }),
       "listen address not allowed: inbounds[0].listen"},
      {"proxy inbound on the LAN address", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["inbounds"][1]["listen"] = kLan; }),
       "listen address not allowed: inbounds[1].listen"},
      {"tunnel inbound on every IPv6 address", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["listen"] = "::"; }),
       "listen address not allowed: inbounds[0].listen"},
      {"tunnel inbound on another address", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["listen"] = "192.168.1.21"; }),
       "listen address not allowed: inbounds[0].listen"},
      {"tunnel inbound on a host name", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["listen"] = "localhost"; }),
       "listen address not allowed: inbounds[0].listen"},
      {"LAN address given as every address", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["listen"] = "0.0.0.0"; }),
       "listen address not allowed: inbounds[0].listen", "0.0.0.0"},
      {"LAN listener without credentials", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                d["inbounds"][0]["settings"].erase("auth");
                d["inbounds"][0]["settings"].erase("accounts");
              }),
       "listener off loopback without credentials: inbounds[0].settings"},
      {"accounts without password auth", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["settings"].erase("auth"); }),
       "listener off loopback without credentials: inbounds[0].settings"},
      {"extra inbound without credentials", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                Json extra = d["inbounds"][0];
                extra["listen"] = "127.0.0.1";
                extra["settings"] = {{"udp", true}};
                d["inbounds"].push_back(extra);
              }),
       "wrong number of items: inbounds"},
      {"inbound of another type", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["inbounds"][0]["type"] = "mixed"; }),
       "value the app never writes: inbounds[0].type"},
      {"outbound of another type", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["outbounds"][1]["protocol"] = "dns"; }),
       "value the app never writes: outbounds[1].protocol"},
      {"transport the app never writes", Kind::kSingBoxProxy,
       Edited(singboxProxy, [](Json& d) { d["outbounds"][0]["transport"]["type"] = "v2ray-plugin"; }),
       "value the app never writes: outbounds[0].transport.type"},
      {"port written as a fraction", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["inbounds"][0]["port"] = 10808.0; }),
       "value the app never writes: inbounds[0].port"},
      {"proxy port out of range", Kind::kXrayProxy,
       Edited(xrayProxy, [](Json& d) { d["inbounds"][1]["port"] = 70000; }),
       "value the app never writes: inbounds[1].port"},
      // Structure.
      {"unknown top-level key", Kind::kSingBoxTunnel,
       Edited(singbox,
              [](Json& d) {
                d["ntp"] = {{"enabled", true}, {"server", kInjected}};
              }),
       "key the app never writes: ntp"},
      {"unknown key in capitals", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["Inbounds"] = d["inbounds"]; }), "key the app never writes: Inbounds"},
      {"key with characters a log should not show", Kind::kXrayProxy,
       Edited(xrayProxy, [](Json& d) { d[kInjected] = 1; }), "key the app never writes: <key>"},
      {"section missing", Kind::kSingBoxProxy, Edited(singboxProxy, [](Json& d) { d.erase("route"); }),
       "key missing: route"},
      {"document of another kind", Kind::kXrayProxy, xray, "key the app never writes: dns"},
      {"not an object", Kind::kXrayTunnel, "[]", "wrong type: document"},
      {"key repeated", Kind::kSingBoxTunnel, repeated, "key repeated: log.level"},
      {"too large", Kind::kSingBoxTunnel, padded, "larger than 256 KiB"},
      {"too deep", Kind::kXrayTunnel, Nested(65), "nested deeper than 64"},
      {"deep but within the limit", Kind::kXrayTunnel, Nested(64), "wrong type: document"},
      {"cut short", Kind::kXrayTunnel, xray.substr(0, xray.size() / 2), "not JSON"},
      {"comment", Kind::kXrayTunnel, "// " + std::string(kInjected) + "\n" + xray, "not JSON"},
      {"byte-order mark", Kind::kSingBoxTunnel, "\xEF\xBB\xBF" + singbox, "not JSON"},
      {"trailing bytes", Kind::kSingBoxTunnel, singbox + "{}", "not JSON"},
      {"invalid UTF-8", Kind::kXrayTunnel, badUtf8, "not JSON"},
      {"empty", Kind::kSingBoxProxy, "", "not JSON"},
  };
}

// Near misses of the shapes the routing choices add: each one small edit of a document with every choice on.
std::vector<Refusal> RoutingRefusals() {
  const std::string xray = XrayTunnelRouted();
  const std::string singbox = SingBoxTunnelRouted();
  const std::string xrayProxy = XrayProxy();
  const auto sockopt = [](Json& d) -> Json& { return d["outbounds"][1]["streamSettings"]["sockopt"]; };
  const auto xrayRule = [](Json& d, int i) -> Json& { return d["routing"]["rules"][i]; };
  const auto route = [](Json& d, int i) -> Json& { return d["route"]["rules"][i]; };
  const auto dns = [](Json& d, int i) -> Json& { return d["dns"]["rules"][i]; };
  return {
      // Xray: the direct outbound's socket options.
      {"sockopt with a mark", Kind::kXrayTunnel, Edited(xray, [&](Json& d) { sockopt(d)["mark"] = 255; }),
       "key the app never writes: outbounds[1].streamSettings.sockopt.mark"},
      {"sockopt through another outbound", Kind::kXrayTunnel,
       Edited(xray,
              [&](Json& d) {
                sockopt(d) = {{"dialerProxy", "proxy"}};
              }),
       "key the app never writes: outbounds[1].streamSettings.sockopt.dialerProxy"},
      {"stream settings beside sockopt", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["outbounds"][1]["streamSettings"]["network"] = "tcp"; }),
       "key the app never writes: outbounds[1].streamSettings.network"},
      {"empty interface", Kind::kXrayTunnel, Edited(xray, [&](Json& d) { sockopt(d)["interface"] = ""; }),
       "value the app never writes: outbounds[1].streamSettings.sockopt.interface"},
      {"interface with a line feed", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { sockopt(d)["interface"] = "eth0\n"; }),
       "value the app never writes: outbounds[1].streamSettings.sockopt.interface"},
      {"interface with a C1 control", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { sockopt(d)["interface"] = "eth0\u0085"; }),
       "value the app never writes: outbounds[1].streamSettings.sockopt.interface"},
      {"interface too long", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { sockopt(d)["interface"] = std::string(769, 'a'); }),
       "value the app never writes: outbounds[1].streamSettings.sockopt.interface"},
      {"interface as a number", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { sockopt(d)["interface"] = 3; }),
       "wrong type: outbounds[1].streamSettings.sockopt.interface"},
      {"blackhole bound to an adapter", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) { d["outbounds"][2]["streamSettings"] = d["outbounds"][1]["streamSettings"]; }),
       "key the app never writes: outbounds[2].streamSettings"},
      {"adapter in proxy mode", Kind::kXrayProxy,
       Edited(xrayProxy,
              [](Json& d) {
                d["outbounds"][1]["streamSettings"] = {{"sockopt", {{"interface", "eth0"}}}};
              }),
       "key the app never writes: outbounds[1].streamSettings"},
      {"direct rules, adapter unbound", Kind::kXrayTunnel,
       Edited(xray, [](Json& d) { d["outbounds"][1].erase("streamSettings"); }),
       "direct rules without the physical adapter: outbounds[1]"},
      // Xray: the direct rules.
      {"rule to an unknown outbound", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 1)["outboundTag"] = "proxy-2"; }),
       "value the app never writes: routing.rules[1].outboundTag"},
      {"names to the block outbound", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["outboundTag"] = "block"; }),
       "value the app never writes: routing.rules[3].outboundTag"},
      {"ip other than geoip:ru", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 2)["ip"] = Json::array({"geoip:cn"}); }),
       "value the app never writes: routing.rules[2].ip[0]"},
      {"every address beside geoip:ru", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 2)["ip"].push_back("0.0.0.0/0"); }),
       "wrong number of items: routing.rules[2].ip"},
      {"names from a file", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["domain"][0] = "ext:geosite.dat:ru"; }),
       "value the app never writes: routing.rules[3].domain[0]"},
      {"geosite names", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["domain"][0] = "geosite:ru"; }),
       "value the app never writes: routing.rules[3].domain[0]"},
      {"name by expression", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["domain"][0] = "regexp:.*"; }),
       "value the app never writes: routing.rules[3].domain[0]"},
      {"name by keyword", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["domain"][0] = "keyword:ru"; }),
       "value the app never writes: routing.rules[3].domain[0]"},
      {"suffix without a name", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 1)["domain"][0] = "domain:"; }),
       "value the app never writes: routing.rules[1].domain[0]"},
      {"name without its kind", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 3)["domain"][0] = "a.example"; }),
       "value the app never writes: routing.rules[3].domain[0]"},
      {"direct rule that matches everything", Kind::kXrayTunnel,
       Edited(xray,
              [&](Json& d) {
                xrayRule(d, 3) = {{"type", "field"}, {"outboundTag", "direct"}};
              }),
       "rule that matches everything: routing.rules[3]"},
      {"direct rule by network", Kind::kXrayTunnel,
       Edited(xray, [&](Json& d) { xrayRule(d, 1)["network"] = "tcp,udp"; }),
       "key the app never writes: routing.rules[1].network"},
      {"direct rules after the final rule", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                Json& rules = d["routing"]["rules"];
                const Json last = rules[4];
                rules.erase(4);
                rules.insert(rules.begin() + 1, last);
              }),
       "key the app never writes: routing.rules[1].network"},
      {"a fourth direct rule", Kind::kXrayTunnel,
       Edited(xray,
              [](Json& d) {
                Json& rules = d["routing"]["rules"];
                rules.insert(rules.begin() + 1, rules[1]);
              }),
       "wrong number of items: routing.rules"},
      // sing-box.
      {"strict route as text", Kind::kSingBoxTunnel,
       Edited(singbox, [](Json& d) { d["inbounds"][0]["strict_route"] = "true"; }),
       "value the app never writes: inbounds[0].strict_route"},
      {"route rule to an unknown outbound", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 4)["outbound"] = "proxy-2"; }),
       "value the app never writes: route.rules[4].outbound"},
      {"empty suffix", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 4)["domain_suffix"][0] = ""; }),
       "value the app never writes: route.rules[4].domain_suffix[0]"},
      {"suffix with a wildcard", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 5)["domain_suffix"][0] = "*.b.example"; }),
       "value the app never writes: route.rules[5].domain_suffix[0]"},
      {"suffix with a leading dot", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 4)["domain_suffix"][0] = ".ru"; }),
       "value the app never writes: route.rules[4].domain_suffix[0]"},
      {"names by keyword", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 5)["domain_keyword"] = Json::array({"example"}); }),
       "key the app never writes: route.rules[5].domain_keyword"},
      {"names from a rule set", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 5)["rule_set"] = Json::array({kInjected}); }),
       "key the app never writes: route.rules[5].rule_set"},
      {"route rule that matches everything", Kind::kSingBoxTunnel,
       Edited(singbox,
              [&](Json& d) {
                route(d, 5) = {{"action", "route"}, {"outbound", "direct"}};
              }),
       "rule that matches everything: route.rules[5]"},
      {"relative program path", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 6)["process_path"][0] = "app.exe"; }),
       "value the app never writes: route.rules[6].process_path[0]"},
      {"drive-relative program path", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 6)["process_path"][0] = "C:app.exe"; }),
       "value the app never writes: route.rules[6].process_path[0]"},
      {"POSIX program path", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 6)["process_path"][0] = "/usr/bin/curl"; }),
       "value the app never writes: route.rules[6].process_path[0]"},
      {"program path with a line feed", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 6)["process_path"][0] = "C:\\a\n.exe"; }),
       "value the app never writes: route.rules[6].process_path[0]"},
      {"program by name", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { route(d, 6)["process_name"] = Json::array({"app.exe"}); }),
       "key the app never writes: route.rules[6].process_name"},
      {"DNS rule to the remote server", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { dns(d, 1)["server"] = "remote"; }),
       "value the app never writes: dns.rules[1].server"},
      {"DNS rule that matches everything", Kind::kSingBoxTunnel,
       Edited(singbox,
              [&](Json& d) {
                dns(d, 2) = {{"action", "route"}, {"server", "local"}};
              }),
       "rule that matches everything: dns.rules[2]"},
      {"DNS names from a rule set", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { dns(d, 1)["rule_set"] = Json::array({kInjected}); }),
       "key the app never writes: dns.rules[1].rule_set"},
      {"empty DNS suffix", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { dns(d, 1)["domain_suffix"][0] = ""; }),
       "value the app never writes: dns.rules[1].domain_suffix[0]"},
      {"a fourth DNS rule", Kind::kSingBoxTunnel,
       Edited(singbox, [&](Json& d) { d["dns"]["rules"].push_back(dns(d, 1)); }),
       "wrong number of items: dns.rules"},
  };
}

TEST(CoreDocumentCheckTest, RefusesWhatTheAppNeverWritesNamingRuleAndPath) {
  const std::string secrets[] = {kUserId,      kSocksUser,        kSocksPass,
                                 kStatsSecret, "injected-marker", "vpn.example.com"};
  std::vector<Refusal> refusals = Refusals();
  for (Refusal& refusal : RoutingRefusals()) refusals.push_back(std::move(refusal));
  for (const Refusal& refusal : refusals) {
    const ctl::CoreDocumentVerdict verdict =
        ctl::CheckCoreDocument(refusal.text, {refusal.kind, refusal.lanAddress});
    EXPECT_FALSE(verdict.accepted) << refusal.name;
    EXPECT_EQ(verdict.reason, refusal.reason) << refusal.name;
    for (const std::string& secret : secrets)
      EXPECT_EQ(verdict.reason.find(secret), std::string::npos) << refusal.name;
  }
}

TEST(CoreDocumentCheckTest, TheRealDocumentsBehindTheRefusalsAreAccepted) {
  EXPECT_TRUE(ctl::CheckCoreDocument(XrayTunnel(), {Kind::kXrayTunnel, kLan}).accepted);
  EXPECT_TRUE(ctl::CheckCoreDocument(SingBoxTunnel(), {Kind::kSingBoxTunnel, ""}).accepted);
  EXPECT_TRUE(ctl::CheckCoreDocument(XrayProxy(), {Kind::kXrayProxy, ""}).accepted);
  EXPECT_TRUE(ctl::CheckCoreDocument(SingBoxProxy(), {Kind::kSingBoxProxy, ""}).accepted);
  EXPECT_TRUE(ctl::CheckCoreDocument(XrayTunnelRouted(), {Kind::kXrayTunnel, kLan}).accepted);
  EXPECT_TRUE(ctl::CheckCoreDocument(SingBoxTunnelRouted(), {Kind::kSingBoxTunnel, ""}).accepted);
  // White space up to the bound counts like any other byte.
  std::string padded = SingBoxTunnel();
  padded.append(ctl::kMaxCoreDocumentBytes - padded.size(), ' ');
  EXPECT_TRUE(ctl::CheckCoreDocument(padded, {Kind::kSingBoxTunnel, ""}).accepted);
}

TEST(CoreDocumentCheckTest, TheLanAddressIsAllowedOnlyForTheRequestThatNamesIt) {
  const std::string onLan = XrayTunnel();
  const struct {
    Kind kind;
    const char* lanAddress;
    bool accepted;
  } cases[] = {
      {Kind::kXrayTunnel, kLan, true},
      {Kind::kXrayTunnel, "", false},
      {Kind::kXrayTunnel, "192.168.1.21", false},
      {Kind::kXrayTunnel, "192.168.001.20", false},  // not canonical: counts as no address
      {Kind::kXrayProxy, kLan, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctl::CheckCoreDocument(onLan, {c.kind, c.lanAddress}).accepted, c.accepted) << c.lanAddress;
  }
}

}  // namespace
}  // namespace vesk::testing
