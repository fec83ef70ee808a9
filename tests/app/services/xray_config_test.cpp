#include "app/services/xray_config.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app/foundation/app_error.h"
#include "app/services/http_client.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::rawResponse;
using testing::RecordedRequest;
using testing::runTask;
using namespace std::chrono_literals;

QString q(const char* text) {
  return QString::fromUtf8(text);
}

QByteArray golden(const char* name) {
  QFile file(QStringLiteral(VESK_SOURCE_DIR "/tests/app/services/golden/") + q(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

const XrayConfig::SocksAccount kAccount{"u8Kq2Lm9Xz4Wp7Rt", "Pa55Wd0rdAbCdEfG"};
constexpr char kLan[] = "192.168.1.20";

nlohmann::json buildJson(const char* link, const char* server = "", const char* listen = "") {
  const QString text = XrayConfig::_buildConfigFromVless(q(link), q(server), q(listen), kAccount);
  return nlohmann::json::parse(text.toStdString());
}

QString messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error.message();
  }
  return QStringLiteral("<no error>");
}

// --- base64 ---

TEST(XrayConfigBase64, DecodesLeniently) {
  struct Case {
    const char* text;
    QByteArray expected;
  };
  const Case cases[] = {
      {"dmxlc3M6Ly91QGg=", "vless://u@h"},
      {"dmxlc3M6Ly91QGg", "vless://u@h"},           // padding added
      {"dmxl\nc3M6 Ly91\r\n\tQGg", "vless://u@h"},  // white space anywhere
      {"-_-_", QByteArray::fromHex("fbffbf")},      // URL-safe alphabet
      {"+/+/", QByteArray::fromHex("fbffbf")},
      {"%2B%2f-_", QByteArray::fromHex("fbffbf")},  // escaped alphabet characters
      {"QQ%3D%3D", "A"},                            // escaped padding
      {"QQ%3d=", "A"},
      {"QUI", "AB"},
      {"", ""},
      {"\xe2\x80\x83QUI=\xc2\xa0", "AB"},  // Unicode spaces
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XrayConfig::_decodeBase64Bytes(q(c.text)), c.expected) << c.text;
  }
}

TEST(XrayConfigBase64, RejectsBadInput) {
  for (const char* bad : {"Q", "QUJDR", "QQ=", "QQ===", "=QQ=", "Q=Q=", "QUJD=", "QR==", "QUJ*", "QU%25",
                          "QU%4", "QU%zz", "QUJ\xd0\xb2", "%3D%3D", "QUJDRA==QUJD"}) {
    EXPECT_THROW(XrayConfig::_decodeBase64Bytes(q(bad)), AppError) << bad;
  }
}

TEST(XrayConfigBase64, PayloadMustBeUtf8) {
  EXPECT_EQ(XrayConfig::_decodeSubscriptionPayload("0LI="), q("в"));
  EXPECT_THROW(XrayConfig::_decodeSubscriptionPayload("/w=="), AppError);  // 0xFF
}

TEST(XrayConfigBase64, SubscriptionPicksFirstVlessLine) {
  const QByteArray list = "# servers\nvless://a@one:1?x=1\r\nvless://b@two:2\n";
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription(QString::fromLatin1(list.toBase64())),
            std::optional<QString>("vless://a@one:1?x=1\r"));
  const QByteArray urlSafe = list.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  EXPECT_EQ(
      XrayConfig::_decodeBase64Subscription(QString::fromLatin1(urlSafe.left(10) + "\n" + urlSafe.mid(10))),
      std::optional<QString>("vless://a@one:1?x=1\r"));
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription(QString::fromLatin1(QByteArray("no links\n").toBase64())),
            std::nullopt);
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription("not base64!"), std::nullopt);
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription("/w=="), std::nullopt);
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription(""), std::nullopt);
}

// --- extraction ---

TEST(XrayConfigExtract, LinkFormsWithoutDownload) {
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink("  vless://u@h:8443?type=ws#x \n")),
            std::optional<QString>("vless://u@h:8443?type=ws#x"));
  // A link is taken whole, further lines included.
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink("vless://a@h:1\nvless://b@h:2")),
            std::optional<QString>("vless://a@h:1\nvless://b@h:2"));
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink("VLESS://a@h:1")),
            std::nullopt);  // case matters; not base64
  EXPECT_EQ(
      runTask(XrayConfig::extractVlessLink(QString::fromLatin1(QByteArray("vless://a@h:1").toBase64()))),
      std::optional<QString>("vless://a@h:1"));
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink("")), std::nullopt);
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink("http://")), std::nullopt);  // bad address
}

TEST(XrayConfigExtract, DownloadsWithTheTwoHeaders) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{
        200, "OK", {{"Content-Type", "text/plain"}}, "  \nvless://a@one:1?type=ws\nvless://b@two:2\n"};
  });
  const QString address = QString::fromStdString(server.baseUrl() + "/sub/abc?token=1");
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink(address)),
            std::optional<QString>("vless://a@one:1?type=ws"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/sub/abc?token=1");
  EXPECT_EQ(requests[0].header("User-Agent"), "VeskVPN/1.0 (compatible; subscription fetch)");
  EXPECT_EQ(requests[0].header("Accept"), "text/plain, application/json, */*");
  qsizetype userAgentAt = -1, acceptAt = -1;
  for (size_t i = 0; i < requests[0].headers.size(); ++i) {
    if (requests[0].headers[i].first == "User-Agent") userAgentAt = static_cast<qsizetype>(i);
    if (requests[0].headers[i].first == "Accept") acceptAt = static_cast<qsizetype>(i);
  }
  EXPECT_LT(userAgentAt, acceptAt);
}

TEST(XrayConfigExtract, DownloadedBodies) {
  struct Case {
    const char* name;
    CannedResponse response;
    std::optional<QString> expected;
  };
  const std::string list = "vless://a@one:1#first\r\nvless://b@two:2\r\n";
  const std::string cyrillic = "vless://a@one:1#\xd0\xb4\xd0\xbe\xd0\xbc";
  const Case cases[] = {
      {"plain list", {200, "OK", {}, "vless://a@one:1?x=1\nvless://b@two:2"}, q("vless://a@one:1?x=1")},
      {"crlf list", {200, "OK", {}, list}, q("vless://a@one:1#first\r")},
      {"base64 body",
       {200, "OK", {}, QByteArray::fromStdString("x\n" + list).toBase64().toStdString()},
       q("vless://a@one:1#first\r")},
      {"base64 body in lines",
       {200,
        "OK",
        {},
        "\r\n" + QByteArray::fromStdString(list).toBase64().insert(8, "\r\n").toStdString() + "\r\n"},
       q("vless://a@one:1#first\r")},
      {"404 not base64", {404, "Not Found", {}, "<html>Not Found</html>"}, std::nullopt},
      {"404 with list", {404, "Not Found", {}, "vless://a@one:1"}, q("vless://a@one:1")},
      {"no link", {200, "OK", {}, QByteArray("trojan://x@y:1").toBase64().toStdString()}, std::nullopt},
      {"empty", {200, "OK", {}, ""}, std::nullopt},
      {"latin-1 by default", {200, "OK", {}, cyrillic}, QString::fromLatin1(cyrillic.c_str())},
      {"declared utf-8",
       {200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}}, cyrillic},
       q("vless://a@one:1#дом")},
      {"bad utf-8 declared",
       {200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}}, "vless://a@h:1\xff"},
       std::nullopt},
      {"base64 of bad utf-8", {200, "OK", {}, "dmxlc3M6Ly9hQGg6Mf8="}, std::nullopt},
      {"declared windows-1251",
       {200, "OK", {{"Content-Type", "text/plain; charset=windows-1251"}}, "vless://a@one:1#\xc4\xee\xec"},
       q("vless://a@one:1#Дом")},
      {"unknown charset", {200, "OK", {{"Content-Type", "text/plain; charset=x-unknown"}}, "vless://a@one:1"},
       std::nullopt},
      // The link without its query would build a configuration without TLS.
      {"cut short", rawResponse("HTTP/1.1 200 OK\r\nContent-Length: 48\r\n\r\nvless://a@one:443"), std::nullopt},
      {"over 8 MiB announced",
       rawResponse("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSubscriptionBodyLimit + 1) +
                       "\r\n\r\nvless://a@one:1\n",
                   3s),
       std::nullopt},
      {"over 8 MiB counted",
       rawResponse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nvless://a@one:1\n" +
                   std::string(kSubscriptionBodyLimit, '#')),
       std::nullopt},
      {"8 MiB", {200, "OK", {}, "vless://a@one:1\n" + std::string(kSubscriptionBodyLimit - 16, '#')},
       q("vless://a@one:1")},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server([&](const RecordedRequest&) { return c.response; });
    EXPECT_EQ(runTask(XrayConfig::extractVlessLink(QString::fromStdString(server.baseUrl() + "/s"))),
              c.expected)
        << c.name;
  }
}

TEST(XrayConfigExtract, DownloadFollowsRedirectsToOtherOriginsWithoutCredentials) {
  LoopbackHttpServer mirror([](const RecordedRequest&) { return CannedResponse{200, "OK", {}, "vless://m@h:1"}; });
  const std::string target = mirror.baseUrl() + "/list";
  LoopbackHttpServer origin([&](const RecordedRequest&) {
    return CannedResponse{302, "Found", {{"Location", target}, {"Set-Cookie", "sid=1"}}, ""};
  });
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink(QString::fromStdString(origin.baseUrl() + "/s"))),
            q("vless://m@h:1"));
  ASSERT_EQ(mirror.requests().size(), 1u);
  EXPECT_EQ(mirror.requests()[0].header("Authorization"), "");
  EXPECT_EQ(mirror.requests()[0].header("Cookie"), "");
}

TEST(XrayConfigExtract, TimedOutDownloadGivesNothing) {
  LoopbackHttpServer slow([](const RecordedRequest&) {
    CannedResponse response{200, "OK", {}, "vless://a@h:1"};
    response.delay = 300ms;
    return response;
  });
  EXPECT_EQ(runTask(XrayConfig::_fetchSubscription(QString::fromStdString(slow.baseUrl()), 100ms)),
            std::nullopt);
}

TEST(XrayConfigExtract, RefusedDownloadGivesNothing) {
  quint16 closedPort;
  {
    LoopbackHttpServer gone([](const RecordedRequest&) { return CannedResponse{}; });
    closedPort = gone.port();
  }
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))),
            std::nullopt);
}

TEST(XrayConfigExtract, BadAddressGivesNothing) {
  EXPECT_EQ(runTask(XrayConfig::_fetchSubscription("http://[::1")), std::nullopt);
}

TEST(XrayConfigExtract, LargeSubscriptionsFinish) {
  // 1 MB of base64 text that decodes to zeros, and 1 MB of downloaded text without a link.
  const QString zeros(1 << 20, u'A');
  EXPECT_EQ(XrayConfig::_decodeBase64Subscription(zeros), std::nullopt);
  const std::string noise(1 << 20, '#');
  LoopbackHttpServer server([&](const RecordedRequest&) { return CannedResponse{200, "OK", {}, noise}; });
  EXPECT_EQ(runTask(XrayConfig::extractVlessLink(QString::fromStdString(server.baseUrl()))), std::nullopt);

  QString link = QStringLiteral("vless://id@h:1?");
  while (link.size() < (1 << 20)) link += QStringLiteral("k%1=%2F&").arg(link.size());
  EXPECT_NO_THROW(XrayConfig::_buildConfigFromVless(link, {}, {}, kAccount));
  EXPECT_EQ(XrayConfig::_queryMapFromVless(link).size(), link.count(u'&'));
}

// --- link pieces for the resolver ---

TEST(XrayConfigPieces, SegmentHostAndTolerantQuery) {
  EXPECT_EQ(XrayConfig::_vlessHostPortSegment("vless://u@h:443/p?x=1#n"), std::optional<QString>("h:443/p"));
  EXPECT_EQ(XrayConfig::_vlessHostPortSegment("vless://h:443"), std::nullopt);
  EXPECT_EQ(XrayConfig::_vlessHostPortSegment("vless://u@#n"), std::optional<QString>(""));
  EXPECT_EQ(XrayConfig::_parseVlessHost("vless://u@[2001:db8::1]:443?x=1"),
            std::optional<QString>("2001:db8::1"));
  EXPECT_EQ(XrayConfig::_parseVlessHost("vless://u@203.0.113.7"), std::optional<QString>("203.0.113.7"));
  EXPECT_EQ(XrayConfig::_parseVlessHost("vless://u@?x=1"), std::nullopt);
  EXPECT_EQ(XrayConfig::_parseVlessHost("vless://nohost"), std::nullopt);

  const HostPortText split = XrayConfig::_splitHostPort(" [2001:db8::1]:8443 ");
  EXPECT_EQ(split.host, "2001:db8::1");
  EXPECT_EQ(split.port, "8443");
  EXPECT_EQ(XrayConfig::_splitHostPort("[2001:db8::1]").port, "443");

  EXPECT_EQ(XrayConfig::_queryMapFromVless("vless://u@h?address=198.51.100.2&a=%zz").size(), 0);
  EXPECT_EQ(XrayConfig::_queryMapFromVless("vless://u@h?address=198.51.100.2#n?x=1").value("address"),
            std::optional<QString>("198.51.100.2"));
  // Read from the whole link: a "?" before the "@" starts the query here.
  EXPECT_EQ(XrayConfig::_queryMapFromVless("vless://u?a=1@h").value("a"), std::optional<QString>("1@h"));
  EXPECT_TRUE(XrayConfig::_queryMapFromVless("vless://u@h#?a=1").isEmpty());
  EXPECT_TRUE(XrayConfig::_looksLikeIpv4("203.0.113.7"));
  EXPECT_FALSE(XrayConfig::_looksLikeIpv4("h"));
}

// --- documents ---

struct GoldenCase {
  const char* file;
  const char* link;
  const char* serverAddress;
  const char* socksListen;
  bool withAccount;
};

std::string goldenName(const ::testing::TestParamInfo<GoldenCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  return name;
}

class XrayGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(XrayGolden, MatchesByteForByte) {
  const GoldenCase& c = GetParam();
  const QString document = XrayConfig::_buildConfigFromVless(
      q(c.link), q(c.serverAddress), q(c.socksListen), c.withAccount ? kAccount : XrayConfig::SocksAccount{});
  EXPECT_EQ(document.toUtf8(), golden(c.file));
  // The routing choices all off, or only those that change nothing while nothing goes direct (the host
  // guards IPv6 on this path), leave the document as it was.
  const RoutingOptions offHere{.leakGuard = true, .directInterface = "Ethernet", .geoipAvailable = true};
  for (const RoutingOptions& options : {RoutingOptions{}, offHere}) {
    EXPECT_EQ(
        XrayConfig::_buildConfigFromVless(q(c.link), q(c.serverAddress), q(c.socksListen),
                                          c.withAccount ? kAccount : XrayConfig::SocksAccount{}, options),
        document);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XrayGolden,
    ::testing::Values(
        GoldenCase{
            "xray_reality_tcp_flow.json",
            "vless://0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d@vpn.example.com:443?encryption=none&flow=xtls-rprx-"
            "vision&security=reality&sni=www.example.org&fp=firefox&pbk=Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF&"
            "sid=6ba85179e30d4fc2,aa&spx=%2Fdocs&type=tcp#Main",
            "203.0.113.10", "192.168.1.20", true},
        GoldenCase{"xray_ws_host.json",
                   "vless://11111111-2222-3333-4444-555555555555@cdn.example.net:8443?type=ws&security=tls&"
                   "host=front.example.net&sni=front.example.net#ws",
                   "", "", false},
        GoldenCase{
            "xray_grpc_authority.json",
            "vless://id-grpc@198.51.100.7:2053?type=grpc&serviceName=tunnel&authority=grpc.example.com&"
            "security=none&mode=multi",
            "198.51.100.7", "", true},
        GoldenCase{"xray_xhttp.json",
                   "vless://"
                   "id-x@xh.example.com?type=xhttp&path=%2Fxh%3Fed%3D2048&host=xh.example.com&mode=packet-up&"
                   "security=reality&pbk=PBK&sid=abcd&fp=safari",
                   "", "", true},
        GoldenCase{"xray_splithttp.json", "vless://id-s@192.0.2.5:443/?type=splithttp&security=tls&path=", "",
                   "", true},
        GoldenCase{
            "xray_tls_alpn_insecure.json",
            "vless://id-t@tls.example.com:443?security=tls&alpn=h2,%20http/1.1&allowInsecure=TRUE&fp=chrome&"
            "type=tcp",
            "198.51.100.20", "127.0.0.1", true},
        GoldenCase{
            "xray_tcp_http_header.json",
            "vless://id-h@h.example.com:80?type=tcp&headerType=HTTP&path=/a&host=h.example.com&security=none",
            "", "", true},
        GoldenCase{"xray_ipv6.json", "vless://id-6@[2001:db8::1]:8443?security=reality&pbk=K&sid=01", "", "",
                   true}),
    goldenName);

// Each choice edits only its own places of the document built without choices: the direct outbound is bound
// to the physical adapter whenever anything goes direct, and direct rules sit between the QUIC block and the
// final rule to "proxy".
TEST(XrayConfigRouting, ChoicesEditOnlyTheirOwnPlaces) {
  using Ordered = nlohmann::ordered_json;
  struct Case {
    const char* name;
    RoutingOptions options;
    const char* directOutbound;
    const char* directRules;
  };
  constexpr char kFree[] = R"({"protocol":"freedom","tag":"direct"})";
  constexpr char kBound[] =
      R"({"protocol":"freedom","tag":"direct","streamSettings":{"sockopt":{"interface":"Ethernet 2"}}})";
  constexpr char kRussian[] =
      R"([{"type":"field","domain":["domain:ru","domain:xn--p1ai","domain:su"],"outboundTag":"direct"}])";
  const Case cases[] = {
      {"leak guard", {.leakGuard = true}, kFree, "[]"},
      {"interface and geoip without anything direct",
       {.directInterface = "Ethernet 2", .geoipAvailable = true},
       kFree,
       "[]"},
      {"russian names", {.directRussian = true, .directInterface = "Ethernet 2"}, kBound, kRussian},
      {"russian names and addresses",
       {.directRussian = true, .directInterface = "Ethernet 2", .geoipAvailable = true},
       kBound,
       R"([{"type":"field","domain":["domain:ru","domain:xn--p1ai","domain:su"],"outboundTag":"direct"},
           {"type":"field","ip":["geoip:ru"],"outboundTag":"direct"}])"},
      {"user names in order, each once",
       {.directDomains = {"Intra.Example", "*.corp.example", "intra.example", "a.example", "*.CORP.example",
                          "*."},
        .directInterface = "Ethernet 2"},
       kBound,
       R"([{"type":"field","domain":["full:intra.example","domain:corp.example","full:a.example"],
            "outboundTag":"direct"}])"},
      {"entries that are no host names",
       {.directDomains = {"", "*.", "*", "a b"}, .directInterface = "Ethernet 2"},
       kBound,
       "[]"},
      {"programs, which this path does not read",
       {.directPrograms = {"C:\\a.exe"}, .directInterface = "Ethernet 2"},
       kBound,
       "[]"},
      {"everything",
       {.leakGuard = true,
        .directRussian = true,
        .directDomains = {"*.b.example"},
        .directPrograms = {"C:\\a.exe"},
        .directInterface = "Ethernet 2",
        .geoipAvailable = true},
       kBound,
       R"([{"type":"field","domain":["domain:ru","domain:xn--p1ai","domain:su"],"outboundTag":"direct"},
           {"type":"field","ip":["geoip:ru"],"outboundTag":"direct"},
           {"type":"field","domain":["domain:b.example"],"outboundTag":"direct"}])"},
  };
  const QString link = q("vless://id@vpn.example.com:443?type=ws&security=tls");
  const Ordered base =
      Ordered::parse(XrayConfig::_buildConfigFromVless(link, "203.0.113.10", kLan, kAccount).toStdString());
  for (const Case& c : cases) {
    Ordered expected = base;
    expected["outbounds"][1] = Ordered::parse(c.directOutbound);
    Ordered& rules = expected["routing"]["rules"];
    const Ordered added = Ordered::parse(c.directRules);
    rules.insert(rules.begin() + 1, added.begin(), added.end());

    const QString text = XrayConfig::_buildConfigFromVless(link, "203.0.113.10", kLan, kAccount, c.options);
    EXPECT_EQ(Ordered::parse(text.toStdString()).dump(), expected.dump()) << c.name;
    EXPECT_EQ(text, runTask(XrayConfig::buildConfigFromSubscription(link, kLan, "203.0.113.10", kAccount,
                                                                    c.options)))
        << c.name;
  }
  // The adapter's name is written as the system gives it.
  const QString cyrillic = XrayConfig::_buildConfigFromVless(
      link, "", "", {}, {.directRussian = true, .directInterface = q("Беспроводная сеть")});
  EXPECT_EQ(
      nlohmann::json::parse(cyrillic.toStdString())["outbounds"][1]["streamSettings"]["sockopt"]["interface"],
      "Беспроводная сеть");
}

TEST(XrayConfigRouting, SomethingDirectNeedsTheAdapter) {
  const RoutingOptions cases[] = {
      {.directRussian = true},           {.directDomains = {"a.example"}},
      {.directDomains = {"*."}},  // skipped, but the user chose something direct
      {.directPrograms = {"C:\\a.exe"}}, {.directRussian = true, .directInterface = " "},
  };
  const QString message =
      q("Не удалось определить сетевой адаптер для прямых соединений. Отключите обход VPN для "
        "сайтов или проверьте подключение к сети.");
  for (const RoutingOptions& options : cases) {
    EXPECT_EQ(
        messageOf([&] { XrayConfig::_buildConfigFromVless("vless://id@h:1", "", "", kAccount, options); }),
        message)
        << options.directDomains.join(',').toStdString();
    EXPECT_EQ(messageOf([&] {
                runTask(XrayConfig::buildConfigFromSubscription("vless://id@h:1", "", "", kAccount, options));
              }),
              message);
  }
}

TEST(XrayConfigDocument, LinkWithoutQuery) {
  const nlohmann::json doc = buildJson("vless://id@example.com:443");
  const nlohmann::json& stream = doc["outbounds"][0]["streamSettings"];
  EXPECT_EQ(stream, nlohmann::json::parse(R"({"network":"tcp","security":"reality","realitySettings":{
      "serverName":"example.com","fingerprint":"chrome","publicKey":"","shortId":"","show":false}})"));
  EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0],
            nlohmann::json::parse(R"({"id":"id","encryption":"none"})"));
  EXPECT_EQ(doc["inbounds"][0]["listen"], "127.0.0.1");
  EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["address"], "example.com");
}

TEST(XrayConfigDocument, StreamSettingsByTransport) {
  struct Case {
    const char* query;
    const char* key;
    const char* expected;  // JSON of the transport object, or "null" when absent
  };
  const Case cases[] = {
      {"type=ws&host=h.example", "wsSettings", R"({"path":"/","headers":{"Host":"h.example"}})"},
      {"type=ws&path=&host=", "wsSettings", R"({"path":""})"},
      {"type=httpupgrade&path=/u&host=h", "httpupgradeSettings", R"({"path":"/u","host":"h"})"},
      {"type=grpc", "grpcSettings", R"({"serviceName":""})"},
      {"type=grpc&authority=", "grpcSettings", R"({"serviceName":""})"},
      {"type=splithttp", "xhttpSettings", R"({"path":"/","mode":"auto"})"},
      {"type=xhttp&mode=", "xhttpSettings", R"({"path":"/","mode":""})"},
      {"type=WS&host=h", "wsSettings", "null"},
      {"type=tcp&headerType=http", "tcpSettings", R"({"header":{"type":"http"}})"},
      {"type=tcp&headerType=HTTP&path=/a", "tcpSettings",
       R"({"header":{"type":"http","request":{"path":["/a"]}}})"},
      {"headerType=http&path=", "tcpSettings", R"({"header":{"type":"http"}})"},
      {"type=TCP&headerType=http", "tcpSettings", "null"},
      {"type=ws&headerType=http", "tcpSettings", "null"},
      {"type=kcp", "kcpSettings", "null"},
  };
  for (const Case& c : cases) {
    const nlohmann::json doc = buildJson((std::string("vless://id@h:1?security=none&") + c.query).c_str());
    const nlohmann::json& stream = doc["outbounds"][0]["streamSettings"];
    const nlohmann::json actual = stream.contains(c.key) ? stream[c.key] : nlohmann::json();
    EXPECT_EQ(actual, nlohmann::json::parse(c.expected)) << c.query;
  }
}

TEST(XrayConfigDocument, TlsSettings) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"alpn=h2,%20http/1.1&allowInsecure=TRUE",
       R"({"serverName":"h","allowInsecure":true,"alpn":["h2","http/1.1"]})"},
      {"alpn=,%20,&allowInsecure=0", R"({"serverName":"h"})"},
      {"alpn=h2,,h2%09x&insecure=1", R"({"serverName":"h","allowInsecure":true,"alpn":["h2","h2","x"]})"},
      {"insecure=true&allowInsecure=yes", R"({"serverName":"h","allowInsecure":true})"},
      {"sni=s&fp=firefox", R"({"serverName":"s"})"},
  };
  for (const Case& c : cases) {
    const nlohmann::json doc = buildJson((std::string("vless://id@h:1?security=tls&") + c.query).c_str());
    EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["tlsSettings"], nlohmann::json::parse(c.expected))
        << c.query;
    EXPECT_FALSE(doc["outbounds"][0]["streamSettings"].contains("realitySettings"));
  }
}

TEST(XrayConfigDocument, SocksInboundWithAndWithoutAccount) {
  const QString withAccount =
      XrayConfig::_buildConfigFromVless("vless://id@h:1", "", "10.1.2.3", {"u\"1", "p"});
  const nlohmann::json settings = nlohmann::json::parse(withAccount.toStdString())["inbounds"][0]["settings"];
  EXPECT_EQ(settings.dump(), R"({"accounts":[{"pass":"p","user":"u\"1"}],"auth":"password","udp":true})");
  EXPECT_TRUE(
      withAccount.contains(q("\"settings\": {\n        \"auth\": \"password\",\n        \"accounts\"")));
  const QString without = XrayConfig::_buildConfigFromVless("vless://id@h:1", "", "", {});
  EXPECT_EQ(nlohmann::json::parse(without.toStdString())["inbounds"][0]["settings"].dump(),
            R"({"udp":true})");
}

TEST(XrayConfigDocument, TextIsWrittenAsIs) {
  const QString document =
      XrayConfig::_buildConfigFromVless(q("vless://ид\t\"@h:1?flow=%D0%BF%5C"), "", "", {});
  EXPECT_TRUE(document.contains(q("\"id\": \"ид\\t\\\"\"")));  // trimmed user, escaped as JSON requires
  EXPECT_TRUE(document.contains(q("\"flow\": \"п\\\\\"")));
  EXPECT_FALSE(document.endsWith(u'\n'));
}

TEST(XrayConfigDocument, Failures) {
  const auto build = [](const char* source) {
    return [source] { runTask(XrayConfig::buildConfigFromSubscription(q(source), "", "", kAccount)); };
  };
  EXPECT_EQ(messageOf(build("")), q("Не удалось извлечь vless ссылку"));
  EXPECT_EQ(messageOf(build("   ")), q("Не удалось извлечь vless ссылку"));
  EXPECT_EQ(messageOf(build("not a link")), q("Не удалось извлечь vless ссылку"));
  EXPECT_EQ(messageOf(build("vless://host:443")), q("Неверный формат vless"));
  EXPECT_EQ(messageOf(build("vless://id@h?x=%zz")), q("Invalid URL encoding"));

  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{404, "Not Found", {}, "nope"};
  });
  EXPECT_EQ(messageOf(build((server.baseUrl() + "/sub").c_str())), q("Не удалось извлечь vless ссылку"));
}

TEST(XrayConfigDocument, BuildsFromDownloadedSubscription) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{
        200, "OK", {}, QByteArray("vless://id@dl.example:8443?type=ws\r\n").toBase64().toStdString()};
  });
  const QString text = runTask(XrayConfig::buildConfigFromSubscription(
      QString::fromStdString(" " + server.baseUrl() + " "), "192.168.0.2", "203.0.113.1", kAccount));
  const nlohmann::json doc = nlohmann::json::parse(text.toStdString());
  EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["port"], 8443);
  EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["address"], "203.0.113.1");
  // The carriage return ends the last query value, so "ws\r" names no transport.
  EXPECT_EQ(doc["outbounds"][0]["streamSettings"]["network"], "ws\r");
  EXPECT_FALSE(doc["outbounds"][0]["streamSettings"].contains("wsSettings"));
}

}  // namespace
}  // namespace vesk
