// The user's routing choices on the full-tunnel start: what reaches each core's document and the request,
// and the physical interface the Xray road asks the host for.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/services/diagnostic_log.h"
#include "app/services/proxy_cores.h"
#include "app/services/vpn_service.h"
#include "app/services/xray_config.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::runTask;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kSingBoxQuery[] = "type=tcp&security=none";  // sing-box carries it when it is installed
constexpr char kXrayQuery[] = "type=xhttp&security=none";   // only Xray carries it

QString link(const char* query) {
  return QStringLiteral("vless://%1@203.0.113.7:443?%2#node").arg(QLatin1String(kUuid), QLatin1String(query));
}

// Whether `value` occurs anywhere in `node` (as the node itself, a member's value or an array's item).
bool holds(const json& node, const json& value) {
  if (node == value) return true;
  if (node.is_structured()) {
    for (const json& child : node) {
      if (holds(child, value)) return true;
    }
  }
  return false;
}

// The values of every member named `key` anywhere in `node`.
void membersNamed(const json& node, const std::string& key, std::vector<json>& found) {
  if (node.is_object()) {
    for (const auto& [name, child] : node.items()) {
      if (name == key) found.push_back(child);
      membersNamed(child, key, found);
    }
  } else if (node.is_array()) {
    for (const json& child : node) membersNamed(child, key, found);
  }
}
std::vector<json> membersNamed(const json& node, const std::string& key) {
  std::vector<json> found;
  membersNamed(node, key, found);
  return found;
}

RoutingOptions everythingChosen() {
  RoutingOptions routing;
  routing.leakGuard = true;
  routing.directRussian = true;
  routing.directDomains = {QStringLiteral("bank.example"), QStringLiteral("*.shop.example")};
  routing.directPrograms = {QDir::rootPath() + QStringLiteral("Games/game.exe")};
  return routing;
}

// The start over a fake host that answers "getPhysicalInterface" as the test says (not at all when unset)
// and records each call with the document it was pointed at.
class VpnServiceRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempDir_.isValid());
    ASSERT_TRUE(programDir_.isValid());
    VpnService::setMessenger(&messenger_);
    VpnService::setEnvironment(
        testing::offlineVpnEnvironment(tempDir_.path(), programDir_.path(), QStringLiteral("203.0.113.7")));
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      methods_.push_back(call.methodName());
      if (call.methodName() == "getPhysicalInterface") {
        if (!interfaceAnswer_) return result->NotImplemented();
        return result->Success(*interfaceAnswer_);
      }
      if (call.methodName() == "startVpn") {
        request_ = call.arguments();
        QFile file(QString::fromStdString(*request_.find("configPath")->getIf<std::string>()));
        if (file.open(QIODevice::ReadOnly)) document_ = json::parse(file.readAll().toStdString());
        return result->Success(EncodableMap{{"connected", true}});
      }
      result->NotImplemented();
    });
  }
  void TearDown() override {
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
  }

  VpnStartResult start(const char* query, RoutingOptions routing, ConnectionMode mode = ConnectionMode::tun) {
    methods_.clear();
    request_ = EncodableValue();
    document_ = json();
    return runTask(VpnService::startVpn(link(query), {}, mode, std::move(routing)));
  }
  bool leakGuardSent() const {
    const EncodableValue* value = request_.find("leakGuard");
    return value && *value == EncodableValue(true);
  }
  void putInBin(const char* name) {
    ASSERT_TRUE(QDir(programDir_.path()).mkpath(QString::fromLatin1(ProxyCores::kBinFolder)));
    QFile file(programDir_.filePath(
        QStringLiteral("%1/%2").arg(QLatin1String(ProxyCores::kBinFolder), QLatin1String(name))));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  QTemporaryDir tempDir_;
  QTemporaryDir programDir_;
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::optional<EncodableValue> interfaceAnswer_;
  std::vector<std::string> methods_;
  EncodableValue request_;
  json document_;
};

TEST_F(VpnServiceRoutingTest, OnTheSingBoxRoadEveryChoiceReachesTheDocumentAndTheGuardTheRequest) {
  testing::installSingBox(programDir_.path());
  ASSERT_TRUE(start(kSingBoxQuery, everythingChosen()).connected());
  // sing-box finds its own way out: the host is not asked for an interface.
  EXPECT_EQ(methods_, std::vector<std::string>{"startVpn"});
  EXPECT_EQ(*request_.find("windowsVpnBackend"), EncodableValue("singbox"));
  EXPECT_TRUE(leakGuardSent());
  EXPECT_EQ(membersNamed(document_, "strict_route"), std::vector<json>{true});
  for (const char* value : {"bank.example", "shop.example", "xn--p1ai"})
    EXPECT_TRUE(holds(document_, value)) << value;
  EXPECT_TRUE(holds(document_, (QDir::rootPath() + QStringLiteral("Games/game.exe")).toStdString()));

  // Nothing chosen: no guard in the request, nothing direct in the document.
  ASSERT_TRUE(start(kSingBoxQuery, RoutingOptions{}).connected());
  EXPECT_FALSE(leakGuardSent());
  EXPECT_EQ(request_.find("leakGuard"), nullptr);
  EXPECT_EQ(membersNamed(document_, "strict_route"), std::vector<json>{false});
  EXPECT_TRUE(membersNamed(document_, "process_path").empty());
  EXPECT_FALSE(holds(document_, "bank.example"));
}

// Xray binds direct traffic to the adapter the host names, so nothing direct loops back into the tunnel.
TEST_F(VpnServiceRoutingTest, OnTheXrayRoadTheHostsInterfaceReachesTheDocument) {
  interfaceAnswer_ = EncodableMap{{"alias", "Ethernet 2"}};
  for (const bool geoip : {false, true}) {
    SCOPED_TRACE(geoip ? "with geoip.dat" : "without geoip.dat");
    if (geoip) putInBin("geoip.dat");
    ASSERT_TRUE(start(kXrayQuery, everythingChosen()).connected());
    EXPECT_EQ(methods_, (std::vector<std::string>{"getPhysicalInterface", "startVpn"}));
    EXPECT_EQ(*request_.find("windowsVpnBackend"), EncodableValue("xray"));
    EXPECT_TRUE(leakGuardSent());
    EXPECT_EQ(membersNamed(document_, "interface"), std::vector<json>{"Ethernet 2"});
    EXPECT_TRUE(holds(document_, "full:bank.example"));
    EXPECT_TRUE(holds(document_, "domain:shop.example"));
    EXPECT_EQ(holds(document_, "geoip:ru"), geoip);
    // tun2socks names no programs: they go through the tunnel.
    EXPECT_FALSE(holds(document_, (QDir::rootPath() + QStringLiteral("Games/game.exe")).toStdString()));
  }

  // Programs alone send nothing direct on this road, so no interface is needed.
  RoutingOptions programsOnly;
  programsOnly.directPrograms = {QDir::rootPath() + QStringLiteral("Games/game.exe")};
  ASSERT_TRUE(start(kXrayQuery, programsOnly).connected());
  EXPECT_EQ(methods_, std::vector<std::string>{"startVpn"});
  EXPECT_TRUE(membersNamed(document_, "interface").empty());
  EXPECT_FALSE(leakGuardSent());
}

TEST_F(VpnServiceRoutingTest, WithoutAPhysicalInterfaceTheXrayRoadStartsNothing) {
  const std::optional<EncodableValue> answers[] = {
      EncodableMap{{"alias", ""}}, EncodableMap{},
      std::nullopt,  // a host that does not know the method
  };
  for (const auto& answer : answers) {
    interfaceAnswer_ = answer;
    RoutingOptions routing;
    routing.directDomains = {QStringLiteral("bank.example")};
    const VpnStartResult result = start(kXrayQuery, routing);
    EXPECT_FALSE(result.connected());
    EXPECT_EQ(result.error(), QString::fromUtf16(XrayConfig::kNoDirectInterfaceMessage));
    EXPECT_EQ(methods_, std::vector<std::string>{"getPhysicalInterface"});
    EXPECT_TRUE(QDir(tempDir_.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(u"nothing started"));
  }
}

// The choices belong to the full tunnel; the system proxy's core carries everything it is given.
TEST_F(VpnServiceRoutingTest, ProxyModeIgnoresTheChoices) {
  host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    methods_.push_back(call.methodName());
    if (call.methodName() == "getProxyCore") return result->Success(EncodableMap{{"core", "xray"}});
    request_ = call.arguments();
    result->Success(EncodableMap{{"connected", true}, {"proxyAddress", "127.0.0.1:40001"}});
  });
  ASSERT_TRUE(start(kSingBoxQuery, everythingChosen(), ConnectionMode::proxy).connected());
  EXPECT_EQ(methods_, (std::vector<std::string>{"getProxyCore", "startVpn"}));
  EXPECT_EQ(request_.find("leakGuard"), nullptr);
}

TEST_F(VpnServiceRoutingTest, TheRoadOfASubscriptionIsKnownOnlyWhenItsLinkCanBeRead) {
  EXPECT_EQ(runTask(VpnService::fullTunnelUsesSingBox(link(kSingBoxQuery))), false);  // no sing-box in bin
  testing::installSingBox(programDir_.path());
  EXPECT_EQ(runTask(VpnService::fullTunnelUsesSingBox(link(kSingBoxQuery))), true);
  EXPECT_EQ(runTask(VpnService::fullTunnelUsesSingBox(link(kXrayQuery))), false);
  EXPECT_EQ(runTask(VpnService::fullTunnelUsesSingBox(link("sni=%zz"))), std::nullopt);
  EXPECT_EQ(runTask(VpnService::fullTunnelUsesSingBox(QStringLiteral("no link here"))), std::nullopt);
}

}  // namespace
}  // namespace vesk
