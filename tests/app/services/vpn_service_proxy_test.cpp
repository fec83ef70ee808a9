// Proxy mode of the connection service: the core question, the refusal of links a core cannot carry, the
// document and the request for the core the host has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <set>

#include "app/services/proxy_endpoints.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::runTask;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Both values go in through a single arg call, which does not scan inserted text again, so escapes
// in the query such as %2F stay as written.
QString link(const char* query) {
  return QStringLiteral("vless://%1@127.0.0.1:8443?%2#dev").arg(QLatin1String(kUuid), QString::fromUtf8(query));
}

// Gives -1 for a missing key as well as for a value of another type, so a port sent as anything
// but a 32-bit integer fails the checks below.
std::int32_t number(const EncodableValue& map, const char* key) {
  const EncodableValue* value = map.find(key);
  return value && value->is<std::int32_t>() ? *value->getIf<std::int32_t>() : -1;
}

// The marker keeps a missing key distinct from an empty string.
std::string text(const EncodableValue& map, const char* key) {
  const EncodableValue* value = map.find(key);
  return value && value->is<std::string>() ? *value->getIf<std::string>() : std::string("<absent>");
}

// Plays the host's side of the method channel. The service and host_ share one messenger, so a
// start travels from the service to the handler set in SetUp and back, without a real core
// process. A test sets core_ or startAnswer_ first, calls start, and then examines methods_,
// start_ and document_.
class VpnServiceProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempDir_.isValid());
    // Messenger and environment are static state of VpnService and outlast the fixture, which is
    // why TearDown has to reset both.
    VpnService::setMessenger(&messenger_);
    VpnService::setEnvironment(
        testing::offlineVpnEnvironment(tempDir_.path(), tempDir_.path(), QStringLiteral("127.0.0.1")));
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      methods_.push_back(call.methodName());
      if (call.methodName() == "getProxyCore") {
        result->Success(EncodableMap{{"core", core_}});
      } else if (call.methodName() == "startVpn") {
        start_ = call.arguments();
        // The document is read while the request is being handled, because after a failed start it
        // is gone from the directory. If configPath is missing, text gives a path that does not
        // open and document_ keeps its earlier content.
        QFile document(QString::fromStdString(text(start_, "configPath")));
        if (document.open(QIODevice::ReadOnly)) document_ = document.readAll();
        result->Success(startAnswer_);
      } else {
        result->Success(false);
      }
    });
  }
  void TearDown() override {
    // messenger_ is destroyed with the fixture, so the service must not keep its address.
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
  }

  VpnStartResult start(const char* query) {
    return runTask(VpnService::startVpn(link(query), {}, ConnectionMode::proxy));
  }

  QTemporaryDir tempDir_;
  // Has to be declared before host_, which takes its address and is destroyed first.
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::string core_ = "v2ray";
  // The address here is the host's own choice of text; the service is expected to report it
  // unchanged.
  EncodableValue startAnswer_ = EncodableMap{{"connected", true},
                                             {"proxyAddress", "127.0.0.1:40001"},
                                             {"desktopProxy", "none"}};
  std::vector<std::string> methods_;
  EncodableValue start_;
  QByteArray document_;
};

// A link the core would read and then send in a weaker form, or could not carry at all, starts nothing
// and writes nothing; the message names the core and what it lacks.
TEST_F(VpnServiceProxyTest, ALinkTheCoreCannotCarryStartsNothing) {
  struct Case {
    const char* core;
    const char* query;
    const char* lack;
  };
  // Rows with "tls" plus a key and a short id are refused as REALITY because link parsing turns
  // them into it. The last row names a core the service does not know, so there the message speaks
  // of the core and not of a transport.
  const Case cases[] = {
      {"v2ray", "security=reality&pbk=AAAA&sid=ab&sni=example.com&type=tcp", "REALITY"},
      {"v2ray", "type=tcp", "REALITY"},  // no security given: the link is read as REALITY
      {"v2ray", "security=tls&pbk=AAAA&sid=ab&type=ws", "REALITY"},
      {"v2ray", "security=tls&type=tcp&flow=xtls-rprx-vision", "flow xtls-rprx-vision"},
      {"v2ray", "security=tls&type=grpc&serviceName=x", "транспорт grpc"},
      {"v2ray", "security=none&type=tcp&headerType=srtp", "транспорт tcp/srtp"},
      {"sing-box", "security=none&type=xhttp", "транспорт xhttp"},
      {"hysteria", "security=none&type=tcp", "Неизвестное ядро"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.core) + " " + c.query);
    core_ = c.core;
    // All rows run in one fixture, so calls recorded for the previous row must be dropped before
    // the comparison below.
    methods_.clear();
    const VpnStartResult result = start(c.query);
    EXPECT_FALSE(result.connected());
    EXPECT_THAT(result.error().toStdString(), ::testing::HasSubstr(c.lack));
    if (std::string(c.core) != "hysteria") EXPECT_THAT(result.error().toStdString(), ::testing::HasSubstr(c.core));
    // No startVpn among the calls shows that the refusal comes before the host is asked to start
    // anything.
    EXPECT_EQ(methods_, std::vector<std::string>{"getProxyCore"});
    EXPECT_TRUE(QDir(tempDir_.path()).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(VpnServiceProxyTest, NoCoreOnTheHostStartsNothing) {
  // An empty name is how the host says it has no core. The link is of a kind v2ray can carry, so
  // the message cannot stem from the link.
  core_ = "";
  const VpnStartResult result = start("security=tls&type=ws&sni=vpn.vesk.test");
  EXPECT_FALSE(result.connected());
  EXPECT_THAT(result.error().toStdString(), ::testing::HasSubstr("Не найдено ядро прокси"));
  EXPECT_EQ(methods_, std::vector<std::string>{"getProxyCore"});
}

// The request names the core and three distinct loopback ports, and the document the host finds listens
// on exactly those, on loopback only and without credentials, with the link's stream settings.
TEST_F(VpnServiceProxyTest, TheRequestAndTheDocumentAgreeOnPortsAndCore) {
  for (const char* core : {"v2ray", "xray", "sing-box"}) {
    SCOPED_TRACE(core);
    core_ = core;
    const VpnStartResult result = start("security=tls&type=ws&sni=vpn.vesk.test&path=%2Fvesk-ws");
    // Must be fatal: the checks below dereference entries of the request and parse the document,
    // both of which need a start that went through.
    ASSERT_TRUE(result.connected()) << result.error().toStdString();
    EXPECT_EQ(result.proxyAddress(), QStringLiteral("127.0.0.1:40001"));
    // Follows from "desktopProxy" being "none" in the answer, although the request below does ask
    // for the system proxy.
    EXPECT_FALSE(result.desktopProxyChanged());

    EXPECT_EQ(text(start_, "connectionMode"), "proxy");
    EXPECT_EQ(text(start_, "proxyCore"), core);
    EXPECT_EQ(*start_.find("applySystemProxy"), EncodableValue(true));
    const int http = number(start_, "httpProxyPort"), socks = number(start_, "socksProxyPort"),
              stats = number(start_, "statsPort");
    // A missing port shows up as -1. Two missing ones would shrink the set, and a single one is
    // caught by the listener checks below, as no inbound listens on -1.
    EXPECT_EQ(std::set<int>({http, socks, stats}).size(), 3u);
    EXPECT_EQ(number(start_, "systemMixedPort"), http);
    EXPECT_EQ(start_.find("socksPass"), nullptr);

    const auto document = nlohmann::json::parse(document_.toStdString());
    const bool singbox = std::string(core) == "sing-box";
    std::map<int, std::string> listeners;
    for (const auto& inbound : document["inbounds"]) {
      EXPECT_EQ(inbound["listen"], "127.0.0.1");
      // The contains test has to come first: inbound is const, and operator[] on a const JSON
      // object requires the key to exist.
      EXPECT_FALSE(inbound.contains("settings") && inbound["settings"].contains("accounts"));
      // The two document formats name the same things differently: listen_port and type for
      // sing-box, port and protocol for v2ray and xray.
      listeners[inbound[singbox ? "listen_port" : "port"].get<int>()] = inbound[singbox ? "type" : "protocol"];
    }
    // Indexing a port that no inbound uses yields an empty string, so a mismatch fails the
    // comparison and does not throw.
    EXPECT_EQ(listeners[http], "http");
    EXPECT_EQ(listeners[socks], "socks");
    if (singbox) {
      // With sing-box the counters are not served by an inbound but by this controller, so stats
      // is checked against its address. The secret must be the one sent in the request, or the
      // host could not query it.
      EXPECT_EQ(document["experimental"]["clash_api"]["external_controller"], "127.0.0.1:" + std::to_string(stats));
      EXPECT_EQ(document["experimental"]["clash_api"]["secret"], text(start_, "statsSecret"));
      EXPECT_EQ(document["outbounds"][0]["transport"]["path"], "/vesk-ws");
    } else {
      // For v2ray and xray the counters have a listener of their own, which is why stats appears
      // among the inbounds.
      EXPECT_EQ(listeners[stats], "dokodemo-door");
      EXPECT_EQ(document["api"]["services"][0], "StatsService");
      EXPECT_EQ(document["outbounds"][0]["streamSettings"]["security"], "tls");
      EXPECT_EQ(document["outbounds"][0]["streamSettings"]["wsSettings"]["path"], "/vesk-ws");
      // Nothing is looked up outside the tunnel.
      EXPECT_FALSE(document.contains("dns"));
      EXPECT_EQ(document["routing"]["domainStrategy"], "AsIs");
    }
  }
}

TEST_F(VpnServiceProxyTest, TheHostsProxyFailuresArriveAsMessagesAndLeaveNoDocument) {
  struct Case {
    const char* code;
    const char* detail;
    const char* says;
  };
  const Case cases[] = {
      {"proxy_core_missing", "", "Не найдено ядро прокси"},
      {"proxy_core_exited", "v2ray exit=23", "v2ray exit=23"},
      {"proxy_port_timeout", "v2ray port=40001", "не открыло свой порт"},
      {"proxy_core_changed", "", "сменилось"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EncodableMap answer{{"connected", false}, {"vpnErrorCode", c.code}};
    // Rows with an empty detail leave the key out altogether, so its absence is covered too.
    if (*c.detail) answer.emplace("vpnErrorDetail", c.detail);
    startAnswer_ = answer;
    // The default v2ray core can carry this plain TCP link, so the failure has to come from the
    // host's answer and not from an earlier refusal.
    const VpnStartResult result = start("security=none&type=tcp");
    EXPECT_FALSE(result.connected());
    EXPECT_THAT(result.error().toStdString(), ::testing::HasSubstr(c.says));
    // The document is already on disk when the host is asked, so an empty directory means the
    // service removed it after the failure.
    EXPECT_TRUE(QDir(tempDir_.path()).entryList(QDir::Files).isEmpty());
  }
}

// Counters a core does not give are reported as such, not as zeros.
TEST_F(VpnServiceProxyTest, CountersWithoutFiguresAreMarkedUnavailable) {
  // An answer without "countersAvailable" counts as available, as the second check shows; an
  // explicit false is needed to mark the figures as missing.
  EXPECT_FALSE(VpnService::_trafficStatsFromAnswer(EncodableMap{{"rxBytes", 0}, {"countersAvailable", false}}).available);
  EXPECT_TRUE(VpnService::_trafficStatsFromAnswer(EncodableMap{{"rxBytes", 5}}).available);
}

TEST(ProxyEndpointsTest, PortsAreFreeDistinctAndNeverOneAlreadyTaken) {
  // Stays listening through all rounds, so its port is occupied each time pickFree chooses.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
  for (int i = 0; i < 20; ++i) {
    const ProxyEndpoints endpoints = ProxyEndpoints::pickFree();
    const std::set<int> ports{endpoints.httpPort, endpoints.socksPort, endpoints.statsPort};
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_FALSE(ports.contains(taken.serverPort()));
    for (int port : ports) {
      QTcpServer probe;
      // Listening succeeds only if pickFree let go of the port again. The probe goes out of scope
      // at the end of each turn and frees the port for the next round.
      EXPECT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), quint16(port))) << port;
    }
    // MatchesRegex compares the whole string, so exactly 24 letters or digits are required.
    EXPECT_THAT(endpoints.statsSecret.toStdString(), ::testing::MatchesRegex("[A-Za-z0-9]{24}"));
  }
}

}  // namespace
}  // namespace vesk
