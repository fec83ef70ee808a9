// The tunnel channel forwarded to the service, with the service's side over the simulated machine and a
// link that delivers each message later on the event loop, as the pipe does.

#include "host/forwarded_vpn_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "host/service/tunnel_service_dispatcher.h"
#include "tests/host/controller/simulated_machine_fixture.h"
#include "tests/host/controller/core_documents.h"
#include "tests/support/run_task.h"

namespace vesk::testing {
namespace {

// Both ends of a pipe in one process: messages cross on the event loop, never inside the sender's call.
class LoopbackServiceLink : public host::TunnelServiceLink {
 public:
  explicit LoopbackServiceLink(service::TunnelServiceDispatcher& service) : service_(service) {}

  bool connect() override {
    ++connectAttempts;
    if (unreachableAttempts > 0) {
      --unreachableAttempts;
      return false;
    }
    if (reachable && !connected_) {
      connected_ = true;
      service_.Opened(++connection_);
    }
    return connected_;
  }
  bool send(const std::vector<std::uint8_t>& message) override {
    if (!connected_) return false;
    const auto connection = connection_;
    QMetaObject::invokeMethod(qApp, [this, connection, message] {
      if (!service_.Arrived(connection, message)) breakOff();
    }, Qt::QueuedConnection);
    return true;
  }
  // The service's answers, on the event loop.
  void Deliver(std::vector<std::uint8_t> message) {
    QMetaObject::invokeMethod(qApp, [this, message = std::move(message)]() mutable {
      if (connected_ && onMessage) onMessage(std::move(message));
    }, Qt::QueuedConnection);
  }
  // The service went away.
  void breakOff() {
    if (!connected_) return;
    connected_ = false;
    service_.Closed(connection_);
    QMetaObject::invokeMethod(qApp, [this] {
      if (onClosed) onClosed();
    }, Qt::QueuedConnection);
  }

  bool reachable = true;
  // This many attempts fail before `reachable` counts (a service still starting).
  int unreachableAttempts = 0;
  int connectAttempts = 0;

 private:
  service::TunnelServiceDispatcher& service_;
  bool connected_ = false;
  service::TunnelServiceDispatcher::ConnectionId connection_ = 0;
};

// Short, so that the test of a missing service does not wait long; long enough for three retry steps.
constexpr std::chrono::milliseconds kStartWaitsForService = 4 * host::ForwardedVpnChannel::kServiceRetryStep;

class ForwardedVpnChannelTest : public SimulatedMachineTest {
 protected:
  void SetUp() override {
    SimulatedMachineTest::SetUp();
    for (const wchar_t* name : {L"sing-box.exe", L"wintun.dll"}) sim.files[kBinDir + L"\\" + name] = "";
    auto owned = std::make_unique<LoopbackServiceLink>(dispatcher);
    link = owned.get();
    forwarded = std::make_unique<host::ForwardedVpnChannel>(std::move(owned), kStartWaitsForService);
    MethodChannel(engine.messenger(), controller::kVpnChannelName)
        .setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
          forwarded->handleCall(call, std::move(result));
        });
    ASSERT_TRUE(folder.isValid());
    documentPath = folder.filePath(QStringLiteral("veskvpn_singbox.json"));
  }

  EncodableValue Invoke(const std::string& method, EncodableValue arguments = EncodableValue()) {
    return runTask(app.invokeMethod(method, std::move(arguments)));
  }

  // The application's start: its document written to its folder, the path in the call.
  EncodableMap SingBoxStart() {
    QFile file(documentPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(SingBoxTunnelDocument()));
    file.close();
    return {{"configPath", documentPath.toStdString()},
            {"vpnServerIpv4List", EncodableList{"203.0.113.7"}},
            {"windowsVpnBackend", "singbox"}};
  }

  service::TunnelServiceDispatcher dispatcher{state, sim, [this](auto, std::vector<std::uint8_t> message) {
    link->Deliver(std::move(message));
  }};
  LoopbackServiceLink* link = nullptr;
  std::unique_ptr<host::ForwardedVpnChannel> forwarded;
  Engine engine;
  MethodChannel app{engine.messenger(), controller::kVpnChannelName};
  QTemporaryDir folder;
  QString documentPath;
};

const EncodableValue kZeroCounters = EncodableMap{
    {"rxBytes", std::int64_t{0}}, {"txBytes", std::int64_t{0}}, {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}}};

TEST_F(ForwardedVpnChannelTest, TheStartCarriesTheDocumentAndTheUsersCopyIsGone) {
  SingBoxCreatesItsAdapter();
  EXPECT_EQ(Invoke("startVpn", SingBoxStart()), EncodableValue(EncodableMap{{"connected", true}}));
  EXPECT_FALSE(QFile::exists(documentPath));
  // The core runs the service's own copy, with the document's text unchanged.
  ASSERT_EQ(sim.CoreCommandLines().size(), 1u);
  EXPECT_EQ(sim.files.at(state.configPath), SingBoxTunnelDocument());
  EXPECT_EQ(state.configPath.rfind(state.protectedFolder + L"\\", 0), 0u) << controller::WideToUtf8(state.configPath);

  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
  EXPECT_TRUE(state.IsIdle());
}

TEST_F(ForwardedVpnChannelTest, TheServiceGoingAwayUnderTheTunnelIsReportedOnce) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Invoke("startVpn", SingBoxStart()), EncodableValue(EncodableMap{{"connected", true}}));
  link->reachable = false;
  link->breakOff();
  QCoreApplication::processEvents();
  // Its end took the tunnel with it (here: the service's side tore down for the closed connection).
  EXPECT_TRUE(state.IsIdle());
  EncodableMap lost = *kZeroCounters.getIf<EncodableMap>();
  lost[EncodableValue("connected")] = false;
  lost[EncodableValue("vpnErrorCode")] = host::kTunnelServiceLost;
  EXPECT_EQ(Invoke("getVpnTrafficStats"), EncodableValue(lost));
  EXPECT_EQ(Invoke("getVpnTrafficStats"), kZeroCounters);
}

TEST_F(ForwardedVpnChannelTest, WithoutTheServiceTheStartSaysSoAndTheRestAnswersAsIdle) {
  link->reachable = false;
  EXPECT_EQ(Invoke("startVpn", SingBoxStart()),
            EncodableValue(EncodableMap{{"connected", false}, {"vpnErrorCode", host::kTunnelServiceUnavailable}}));
  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
  EXPECT_EQ(Invoke("getVpnTrafficStats"), kZeroCounters);
  EXPECT_EQ(Invoke("getConnectionModes"), EncodableValue(EncodableList{"tun", "proxy"}));
  EXPECT_EQ(Invoke("prepareVpn"), EncodableValue("ready"));
  // No interface to bind direct traffic to: a start that needs one does not go on.
  EXPECT_EQ(Invoke("getPhysicalInterface"), EncodableValue(EncodableMap{{"alias", ""}}));
  EXPECT_TRUE(sim.launches.empty());
  // Once the service answers again, the next start goes through and the interface is named.
  link->reachable = true;
  EXPECT_EQ(Invoke("getPhysicalInterface"), EncodableValue(EncodableMap{{"alias", "Ethernet"}}));
  SingBoxCreatesItsAdapter();
  EXPECT_EQ(Invoke("startVpn", SingBoxStart()), EncodableValue(EncodableMap{{"connected", true}}));
  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
}

TEST_F(ForwardedVpnChannelTest, AStartWaitsForAServiceThatIsStillStarting) {
  // The window started at sign-in, before the service opened its pipe.
  link->unreachableAttempts = 2;
  SingBoxCreatesItsAdapter();
  EXPECT_EQ(Invoke("startVpn", SingBoxStart()), EncodableValue(EncodableMap{{"connected", true}}));
  EXPECT_EQ(link->connectAttempts, 3);
  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
}

TEST_F(ForwardedVpnChannelTest, AnAnswerThatFitsNoCallIsDropped) {
  ASSERT_TRUE(link->connect());
  link->Deliver({0xEF, 0xBE, 0, 0, 0});
  link->Deliver({1});
  QCoreApplication::processEvents();
  EXPECT_EQ(Invoke("hasUsableNetwork"), EncodableValue(true));
}

}  // namespace
}  // namespace vesk::testing
