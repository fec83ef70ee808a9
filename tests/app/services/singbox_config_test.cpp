#include "app/services/singbox_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app/foundation/app_error.h"
#include "app/services/proxy_cores.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::runTask;

QString q(const char* text) {
  return QString::fromUtf8(text);
}

QByteArray golden(const char* name) {
  QFile file(QStringLiteral(VESK_SOURCE_DIR "/tests/app/services/golden/") + q(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

nlohmann::json buildJson(const QString& link, const QStringList& servers = {}) {
  return nlohmann::json::parse(SingboxConfig::_buildConfigFromVless(link, servers).toStdString());
}

VlessQuery query(const char* text) {
  return VlessLink::parseQuery(q(text));
}

nlohmann::json orNull(const std::optional<nlohmann::ordered_json>& value) {
  return value ? nlohmann::json::parse(value->dump()) : nlohmann::json();
}

struct GoldenCase {
  const char* file;
  const char* link;
  std::vector<const char*> servers;
};

std::string goldenName(const ::testing::TestParamInfo<GoldenCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  return name;
}

class SingboxGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SingboxGolden, MatchesByteForByte) {
  const GoldenCase& c = GetParam();
  QStringList servers;
  for (const char* server : c.servers) servers.append(q(server));
  const QString document = runTask(SingboxConfig::buildConfigFromSubscription(q(c.link), servers));
  EXPECT_EQ(document.toUtf8(), golden(c.file));
  // The routing choices all off, or only those the Xray path reads, leave the document as it was.
  const RoutingOptions xrayOnly{.directInterface = "Ethernet", .geoipAvailable = true};
  for (const RoutingOptions& options : {RoutingOptions{}, xrayOnly}) {
    EXPECT_EQ(runTask(SingboxConfig::buildConfigFromSubscription(q(c.link), servers, options)), document);
    EXPECT_EQ(SingboxConfig::_buildConfigFromVless(q(c.link).trimmed(), servers, options), document);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SingboxGolden,
    ::testing::Values(
        GoldenCase{"singbox_reality_name_host.json",
                   " vless://"
                   "0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d@vpn.example.com:443?flow=xtls-rprx-vision&security="
                   "reality&sni=www.example.org&fp=firefox&pbk=%20Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF%20&"
                   "sid=6ba85179e30d4fc2&type=tcp#Main ",
                   {"203.0.113.10", " 203.0.113.11 ", ""}},
        GoldenCase{"singbox_ipv4_ws.json",
                   "vless://"
                   "id-w@192.0.2.44:8080?type=ws&path=%2Fws&host=front.example.net&eh=Sec-WebSocket-Protocol&"
                   "security=tls&sni=front.example.net&alpn=http/1.1&flow=xtls-rprx-vision",
                   {"192.0.2.44"}},
        GoldenCase{"singbox_grpc_authority.json",
                   "vless://id-g@grpc.example.com:443?type=grpc&serviceName=tun&authority=auth.example.com&"
                   "security=reality&pbk=PBK&sid=ab&alpn=h2",
                   {}},
        GoldenCase{
            "singbox_tls_insecure_http_header.json",
            "vless://"
            "id-h@h.example.com:80?type=tcp&headerType=http&host=h.example.com&security=tls&insecure=1&"
            "fp=",
            {"198.51.100.9"}},
        GoldenCase{"singbox_ipv6.json", "vless://id-6@[2001:db8::1]:443?security=none", {"192.0.2.1"}}),
    goldenName);

TEST(SingboxConfigDocument, Ipv4HostHasNoNameRules) {
  const nlohmann::json doc =
      buildJson("vless://id@203.0.113.7:443?security=none", {"203.0.113.7", "\t", "1.2.3.4"});
  EXPECT_EQ(doc["dns"]["rules"], nlohmann::json::array());
  EXPECT_FALSE(doc["outbounds"][0].contains("domain_resolver"));
  std::vector<std::string> kinds;
  for (const auto& rule : doc["route"]["rules"]) {
    kinds.push_back(rule.contains("ip_cidr")
                        ? rule["ip_cidr"][0].get<std::string>()
                        : rule.value("action", "") + (rule.contains("domain") ? "+domain" : ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"sniff", "hijack-dns", "203.0.113.7/32", "1.2.3.4/32", "route",
                                             "reject", "224.0.0.0/3"}));
}

// Each choice edits only its own places of the document built without choices: the tun inbound's
// strict_route, direct route rules between the server's bypass and the private/reject rules (after the
// sniffer, so that names read from TLS and HTTP match), and DNS rules after the server's name.
TEST(SingboxConfigRouting, ChoicesEditOnlyTheirOwnPlaces) {
  using Ordered = nlohmann::ordered_json;
  struct Case {
    const char* name;
    RoutingOptions options;
    bool strictRoute;
    std::string routeRules;
    std::string dnsRules;
  };
  constexpr char kRussianRoute[] =
      R"({"domain_suffix":["ru","xn--p1ai","su"],"action":"route","outbound":"direct"})";
  constexpr char kRussianDns[] =
      R"({"domain_suffix":["ru","xn--p1ai","su"],"action":"route","server":"local"})";
  const std::string longLabel(64, 'a');
  const Case cases[] = {
      {"leak guard", {.leakGuard = true}, true, "[]", "[]"},
      {"russian names",
       {.directRussian = true},
       false,
       std::string("[") + kRussianRoute + "]",
       std::string("[") + kRussianDns + "]"},
      {"user names by kind, in order, each once",
       {.directDomains = {"Intra.Example", "*.corp.example", "*.b.example", "intra.example", "*.CORP.example",
                          "a.example"}},
       false,
       R"([{"domain":["intra.example","a.example"],"domain_suffix":["corp.example","b.example"],
            "action":"route","outbound":"direct"}])",
       R"([{"domain":["intra.example","a.example"],"domain_suffix":["corp.example","b.example"],
            "action":"route","server":"local"}])"},
      {"exact names only",
       {.directDomains = {"a.example"}},
       false,
       R"([{"domain":["a.example"],"action":"route","outbound":"direct"}])",
       R"([{"domain":["a.example"],"action":"route","server":"local"}])"},
      {"suffixes only",
       {.directDomains = {"*.xn--80ak6aa92e.com"}},
       false,
       R"([{"domain_suffix":["xn--80ak6aa92e.com"],"action":"route","outbound":"direct"}])",
       R"([{"domain_suffix":["xn--80ak6aa92e.com"],"action":"route","server":"local"}])"},
      {"entries that are no host names",
       {.directDomains = {"", " ", "*.", "*", "*.*.x", ".a", "a.", "a..b", "a b", "a_b.example", "*example",
                          "пример.рф", "x\n.example", QString::fromStdString(longLabel + ".example")}},
       false,
       "[]",
       "[]"},
      {"programs as given, each once",
       {.directPrograms = {"C:\\Apps\\a.exe", "", "C:\\Apps\\a.exe", "\\\\srv\\share\\b.exe",
                           "C:\\bad\npath.exe", "D:\\Игры\\c.exe", "c:\\apps\\A.EXE"}},
       false,
       R"([{"process_path":["C:\\Apps\\a.exe","\\\\srv\\share\\b.exe","D:\\Игры\\c.exe",
                            "c:\\apps\\A.EXE"],"action":"route","outbound":"direct"}])",
       "[]"},
      {"everything",
       {.leakGuard = true,
        .directRussian = true,
        .directDomains = {"a.example", "*.b.example"},
        .directPrograms = {"C:\\a.exe"},
        .directInterface = "Ethernet",
        .geoipAvailable = true},
       true,
       std::string("[") + kRussianRoute + R"(,
           {"domain":["a.example"],"domain_suffix":["b.example"],"action":"route","outbound":"direct"},
           {"process_path":["C:\\a.exe"],"action":"route","outbound":"direct"}])",
       std::string("[") + kRussianDns + R"(,
           {"domain":["a.example"],"domain_suffix":["b.example"],"action":"route","server":"local"}])"},
  };
  const QStringList servers = {"203.0.113.10", "203.0.113.11"};
  for (const char* link : {"vless://id@vpn.example.com:443?security=tls", "vless://id@203.0.113.10:443"}) {
    const Ordered base = Ordered::parse(SingboxConfig::_buildConfigFromVless(q(link), servers).toStdString());
    const Ordered& baseRules = base["route"]["rules"];
    const auto privateRule = std::find_if(baseRules.begin(), baseRules.end(),
                                          [](const Ordered& rule) { return rule.contains("ip_is_private"); });
    ASSERT_NE(privateRule, baseRules.end());
    const auto insertAt = privateRule - baseRules.begin();
    for (const Case& c : cases) {
      Ordered expected = base;
      expected["inbounds"][0]["strict_route"] = c.strictRoute;
      Ordered& rules = expected["route"]["rules"];
      const Ordered added = Ordered::parse(c.routeRules);
      rules.insert(rules.begin() + insertAt, added.begin(), added.end());
      for (const Ordered& rule : Ordered::parse(c.dnsRules)) expected["dns"]["rules"].push_back(rule);

      const QString text = SingboxConfig::_buildConfigFromVless(q(link), servers, c.options);
      EXPECT_EQ(Ordered::parse(text.toStdString()).dump(), expected.dump()) << c.name << " " << link;
      EXPECT_EQ(text, runTask(SingboxConfig::buildConfigFromSubscription(q(link), servers, c.options)))
          << c.name;
    }
  }
}

TEST(SingboxConfigDocument, FlowOnlyWithoutTransport) {
  EXPECT_FALSE(buildJson("vless://id@h:1?type=ws&flow=xtls-rprx-vision")["outbounds"][0].contains("flow"));
  EXPECT_EQ(buildJson("vless://id@h:1?type=tcp&flow=xtls-rprx-vision")["outbounds"][0]["flow"],
            "xtls-rprx-vision");
  // type=WS names no transport the builder knows, so the flow stays.
  EXPECT_EQ(buildJson("vless://id@h:1?type=WS&flow=f")["outbounds"][0]["flow"], "f");
  EXPECT_FALSE(buildJson("vless://id@h:1?type=WS")["outbounds"][0].contains("transport"));
}

TEST(SingboxConfigDocument, Tls) {
  struct Case {
    const char* query;
    const char* publicKey;
    const char* security;
    const char* shortId;
    const char* expected;
  };
  const Case cases[] = {
      {"", "", "none", "", "null"},
      {"", "", "reality", "",
       R"({"enabled":true,"server_name":"sn","utls":{"enabled":true,"fingerprint":"fp"}})"},
      {"insecure=1&alpn=h2", "k", "reality", "s",
       R"({"enabled":true,"server_name":"sn","utls":{"enabled":true,"fingerprint":"fp"},"alpn":["h2"],
           "reality":{"enabled":true,"public_key":"k","short_id":"s"}})"},
      {"allowInsecure=True&alpn=%20,", "", "tls", "",
       R"({"enabled":true,"server_name":"sn","insecure":true,"utls":{"enabled":true,"fingerprint":"fp"}})"},
      {"allowInsecure=0&insecure=false", "k", "tls", "s",
       R"({"enabled":true,"server_name":"sn","utls":{"enabled":true,"fingerprint":"fp"}})"},
      {"", "", "NONE", "",
       R"({"enabled":true,"server_name":"sn","utls":{"enabled":true,"fingerprint":"fp"}})"},
  };
  for (const Case& c : cases) {
    const auto tls =
        SingboxConfig::_buildTls("fp", query(c.query), q(c.publicKey), q(c.security), q(c.shortId), "sn");
    EXPECT_EQ(orNull(tls), nlohmann::json::parse(c.expected)) << c.query << " " << c.security;
  }
  // Key order of the two forms.
  const auto reality = SingboxConfig::_buildTls("fp", query("alpn=h2"), "k", "reality", "s", "sn");
  EXPECT_EQ(reality->dump(),
            R"({"enabled":true,"server_name":"sn","utls":{"enabled":true,"fingerprint":"fp"},)"
            R"("alpn":["h2"],"reality":{"enabled":true,"public_key":"k","short_id":"s"}})");
  const auto tls = SingboxConfig::_buildTls("fp", query("alpn=h2&insecure=1"), "", "tls", "", "sn");
  EXPECT_EQ(tls->dump(), R"({"enabled":true,"server_name":"sn","insecure":true,"alpn":["h2"],)"
                         R"("utls":{"enabled":true,"fingerprint":"fp"}})");
}

TEST(SingboxConfigDocument, Transport) {
  struct Case {
    const char* network;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"grpc", "", R"({"type":"grpc","service_name":""})"},
      {"grpc", "serviceName=s&authority=a", R"({"type":"grpc","service_name":"s","authority":"a"})"},
      {"ws", "", R"({"type":"ws","path":"/"})"},
      {"ws", "path=&host=&eh=sec-websocket-protocol", R"({"type":"ws","path":""})"},
      {"ws", "earlyDataHeaderName=Sec-WebSocket-Protocol",
       R"({"type":"ws","path":"/","early_data_header_name":"Sec-WebSocket-Protocol"})"},
      {"ws", "eh=x&earlyDataHeaderName=Sec-WebSocket-Protocol", R"({"type":"ws","path":"/"})"},
      {"httpupgrade", "host=h&path=/p", R"({"type":"httpupgrade","path":"/p","host":"h"})"},
      {"quic", "path=/p", R"({"type":"quic"})"},
      {"tcp", "headerType=HTTP", R"({"type":"http","path":"/"})"},
      {"tcp", "headerType=http&host=h&path=", R"({"type":"http","host":["h"],"path":""})"},
      {"tcp", "", "null"},
      {"tcp", "headerType=none", "null"},
      {"WS", "", "null"},
      {"xhttp", "", "null"},
      {"h2", "", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orNull(SingboxConfig::_buildTransport(q(c.network), query(c.query))),
              nlohmann::json::parse(c.expected))
        << c.network << "?" << c.query;
  }
  EXPECT_EQ(
      SingboxConfig::_buildTransport("ws", query("host=h&eh=Sec-WebSocket-Protocol"))->dump(),
      R"({"type":"ws","path":"/","headers":{"Host":"h"},"early_data_header_name":"Sec-WebSocket-Protocol"})");
}

TEST(SingboxConfigDocument, QueryAndRestHelpers) {
  EXPECT_EQ(SingboxConfig::_restNoHash("vless://u@h:1?a=b#c"), "h:1?a=b");
  EXPECT_EQ(SingboxConfig::_parseQuery("vless://u@h:1?a=b&c=%2F#x=1").value("c"),
            std::optional<QString>("/"));
  EXPECT_TRUE(SingboxConfig::_parseQuery("vless://u@h:1#?a=b").isEmpty());
  EXPECT_EQ(SingboxConfig::_parseQuery("vless://u?z=9@h:1?a=b").value("z"),
            std::nullopt);  // read after the "@"
  EXPECT_THROW(SingboxConfig::_parseQuery("vless://u@h?x=%zz"), AppError);
  EXPECT_TRUE(SingboxConfig::_looksLikeIpv4("192.0.2.1"));
  EXPECT_FALSE(SingboxConfig::_looksLikeIpv4("[2001:db8::1]"));
}

TEST(SingboxConfigDocument, Failures) {
  const auto messageOf = [](const char* source) -> QString {
    try {
      runTask(SingboxConfig::buildConfigFromSubscription(q(source), {}));
    } catch (const AppError& error) {
      return error.message();
    }
    return QStringLiteral("<no error>");
  };
  EXPECT_EQ(messageOf(""), q("Не удалось извлечь vless ссылку"));
  EXPECT_EQ(messageOf("@@@"), q("Не удалось извлечь vless ссылку"));
  EXPECT_EQ(messageOf("vless://h:1"), q("Неверный формат vless"));
  EXPECT_EQ(messageOf("vless://u@h?type=%E0%80"), q("Invalid UTF-8 data"));
}

TEST(SingboxConfigBackend, ChoosesByTransportAndCore) {
  QTemporaryDir withCore;
  QTemporaryDir withoutCore;
  ASSERT_TRUE(withCore.isValid() && withoutCore.isValid());
  ASSERT_TRUE(QDir(withCore.path()).mkpath(ProxyCores::kBinFolder));
  QFile core(SingboxConfig::singBoxPath(withCore.path()));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
  core.close();
  // A folder with the core's name is no core.
  ASSERT_TRUE(QDir(withoutCore.path()).mkpath(SingboxConfig::singBoxPath(withoutCore.path())));

  struct Case {
    const char* subscription;
    bool withCore;
    bool expected;
  };
  const Case cases[] = {
      {"vless://u@h:1", true, true},
      {"vless://u@h:1?type=ws", true, true},
      {"vless://u@h:1?type=WS", true, true},
      {"vless://u@h:1?type=xhttp", true, false},
      {"vless://u@h:1?type=SplitHTTP", true, false},
      {"vless://u@h:1?type=ws", false, false},
      {"", true, false},
      {"garbage", true, false},
  };
  for (const Case& c : cases) {
    const QString dir = c.withCore ? withCore.path() : withoutCore.path();
    EXPECT_EQ(runTask(SingboxConfig::canUseSingBoxForSubscription(q(c.subscription), dir)), c.expected)
        << c.subscription << " " << c.withCore;
  }
  EXPECT_THROW(runTask(SingboxConfig::canUseSingBoxForSubscription("vless://u@h?type=%zz", withCore.path())),
               AppError);
  EXPECT_TRUE(SingboxConfig::singBoxPath(withCore.path())
                  .endsWith(QStringLiteral("/bin/") + ProxyCores::kSingBoxFile));
}

TEST(SingboxConfigBackend, DownloadsTheSubscription) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{200, "OK", {}, "vless://u@h:1?type=splithttp\n"};
  });
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(ProxyCores::kBinFolder));
  QFile core(SingboxConfig::singBoxPath(dir.path()));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
  core.close();
  EXPECT_FALSE(runTask(
      SingboxConfig::canUseSingBoxForSubscription(QString::fromStdString(server.baseUrl()), dir.path())));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace vesk
