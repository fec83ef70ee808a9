// The connection service talks to the host's dispatcher through the real codec and messenger; the
// dispatcher runs on the simulated Windows machine.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/services/proxy_cores.h"
#include "app/services/server_resolver.h"
#include "app/services/singbox_config.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "host/controller/core_document_adoption.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/host/controller/simulated_window_document.h"
#include "tests/host/controller/simulated_machine_fixture.h"
#include "tests/support/run_task.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

QString q(const char* text) { return QString::fromUtf8(text); }

// The server is an address literal, so connecting needs no lookup. A single arg call fills in the
// query, so an escape in it such as %2F is not taken for another placeholder.
QString link(const char* query) {
  return QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?%1#node").arg(q(query));
}

// Joins both ends of the method channel in one process: VpnService sends through messenger_, and
// host_ receives on the same messenger and passes the call to the controller, which acts on the
// simulated machine. Two temporary folders stand for the application's own data and programs.
class VpnConnectionTest : public SimulatedMachineTest {
 protected:
  void SetUp() override {
    SimulatedMachineTest::SetUp();
    ASSERT_TRUE(tempDir_.isValid());
    ASSERT_TRUE(programDir_.isValid());
    // The controller looks for its programs on the simulated machine, so empty entries are enough;
    // a test can erase one to make it missing.
    for (const wchar_t* name : {L"sing-box.exe", L"xray.exe", L"tun2socks.exe", L"wintun.dll"}) {
      sim.files[kBinDir + L"\\" + name] = "";
    }
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      hostCalls_.push_back(call.methodName());
      // The application writes its document to the real disk while the controller sees only the
      // simulated one, so the document has to be carried over before the call is handled.
      HandDocumentToSimulatedMachine(call, sim);
      ctl::HandleVpnCall(state, sim, call, std::move(result));
    });
    VpnService::setMessenger(&messenger_);

    // Address literals need no lookup; should one happen, it stays on loopback and is counted.
    settings_.googleDnsOrigin = QStringLiteral("http://127.0.0.1:9");
    settings_.cloudflareDnsOrigin = QStringLiteral("http://127.0.0.1:9");
    settings_.udpResolvers = {QHostAddress(QStringLiteral("127.0.0.1"))};
    settings_.udpPort = 9;
    settings_.udpLimit = 100ms;
    // The lambda holds its own copy of the shared pointer, so the counter stays valid even if a
    // lookup outlives the fixture. The empty result means that the name was not found.
    settings_.systemLookup = [lookups = lookups_](const QString&, LookupFamily) -> QList<QHostAddress> {
      ++*lookups;
      return {};
    };
    settings_.listInterfaces = [] { return QList<QList<QHostAddress>>{}; };

    // The environment is given a pointer to settings_, and it is static state of VpnService, so
    // TearDown must put the production one back before the members are destroyed.
    VpnService::setEnvironment(vpnEnvironment(tempDir_.path(), programDir_.path(), &settings_));
  }

  void TearDown() override {
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
    // Each test fails if it looked up a name without saying so in lookupsExpected_ first.
    if (!lookupsExpected_) EXPECT_EQ(*lookups_, 0);
  }

  void InstallSingBoxForTheApp() { installSingBox(programDir_.path()); }

  // Nothing runs and nothing the controller added is left.
  void ExpectMachineEmpty() {
    ExpectIdle();
    for (const SimLaunch& launch : sim.launches) {
      // A launch recorded with kNoHandle has no process that could have ended.
      if (launch.process != ctl::kNoHandle) EXPECT_TRUE(sim.HasEnded(launch.process));
    }
  }

  QTemporaryDir tempDir_;
  QTemporaryDir programDir_;
  // Must be declared before host_, which is built with a pointer to it and has to be destroyed
  // first.
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::vector<std::string> hostCalls_;
  bool lookupsExpected_ = false;
  std::shared_ptr<std::atomic<int>> lookups_ = std::make_shared<std::atomic<int>>(0);
  ResolverSettings settings_;
};

// A whole session through sing-box: prepare, start, read the counters, stop. The adapter is
// arranged first because the controller needs it to appear once the core runs.
TEST_F(VpnConnectionTest, SingBoxConnectsCountsAndStops) {
  InstallSingBoxForTheApp();
  SingBoxCreatesItsAdapter();

  EXPECT_EQ(runTask(VpnService::prepareVpn()), q("ready"));
  const VpnStartResult result = runTask(VpnService::startVpn(link("type=ws&security=none&path=%2Fws")));
  ASSERT_TRUE(result.connected()) << result.error().toStdString();
  // A successful result carries one value; a failed one carries two.
  EXPECT_EQ(result.values.size(), 1u);

  // The core runs the controller's checked copy of the document the application wrote, and writes its
  // output into the controller's folder.
  EXPECT_EQ(sim.CoreCommandLines(),
            (std::vector<std::wstring>{L"\"" + kBinDir + L"\\sing-box.exe\" run -c \"" + state.configPath + L"\""}));
  // rfind with position 0 tests for a prefix: it gives 0 only if the path starts with the
  // protected folder.
  EXPECT_EQ(state.configPath.rfind(state.protectedFolder + L"\\", 0), 0u);
  // The trailing space ends the file name, so a longer name that begins in the same way is not
  // counted.
  const std::string createOutput =
      "CreateFileW " + ctl::WideToUtf8(state.protectedFolder + L"\\" + ctl::kCoreLogFileName) + " ";
  EXPECT_EQ(std::count_if(sim.calls.begin(), sim.calls.end(),
                          [&](const std::string& call) { return call.rfind(createOutput, 0) == 0; }),
            1);
  // The server's own address has to bypass the tunnel, or the core's traffic to it would be routed
  // back into the tunnel.
  EXPECT_EQ(state.bypassIps, (std::vector<std::wstring>{L"203.0.113.7"}));

  ctl::InterfaceRow* tunnel = nullptr;
  for (auto& row : sim.interfaces) {
    if (row.alias == L"VeskVPN") tunnel = &row;
  }
  ASSERT_NE(tunnel, nullptr);
  // Five billion doesn't fit in 32 bits, whose largest value is 4,294,967,295, so a counter cut
  // short on the way would show up here.
  tunnel->inOctets = 5'000'000'000;
  tunnel->outOctets = 1200;
  tunnel->inUcastPkts = 40;
  tunnel->outUcastPkts = 30;
  // The order is bytes in, bytes out, packets in, packets out.
  EXPECT_EQ(runTask(VpnService::getTrafficStats()), (VpnTrafficStats{5'000'000'000, 1200, 40, 30}));

  runTask(VpnService::stopVpn());
  ExpectMachineEmpty();
  // The whole list is compared, so a repeated or additional call to the host fails too.
  EXPECT_EQ(hostCalls_, (std::vector<std::string>{"prepareVpn", "startVpn", "getVpnTrafficStats", "stopVpn"}));
}

// The xhttp transport takes the road through xray, with tun2socks as a second core that feeds the
// tunnel's traffic into xray's local proxy.
TEST_F(VpnConnectionTest, XrayConnectsWithTheCredentialsOfItsDocument) {
  Tun2socksCreatesItsAdapter();
  const VpnStartResult result = runTask(VpnService::startVpn(link("type=xhttp&security=none")));
  ASSERT_TRUE(result.connected()) << result.error().toStdString();

  QFile file(tempDir_.path() + u'/' + QLatin1String(VpnService::kXrayConfigFile));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto document = nlohmann::json::parse(file.readAll().toStdString());
  const auto& account = document["inbounds"][0]["settings"]["accounts"][0];
  // The credentials are read from the document the application wrote, so the test needs no fixed
  // values. What matters is that tun2socks is given the same pair that xray will accept.
  const std::wstring proxy = L"socks5://" + ctl::Utf8ToWide(account["user"].get<std::string>()) + L":" +
                             ctl::Utf8ToWide(account["pass"].get<std::string>()) + L"@127.0.0.1:10808";

  const std::vector<std::wstring> cores = sim.CoreCommandLines();
  // The order matters as well: xray comes first, and tun2socks connects to it.
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_EQ(cores[0], L"\"" + kBinDir + L"\\xray.exe\" run -config \"" + state.configPath + L"\"");
  EXPECT_NE(cores[1].find(proxy), std::wstring::npos);
  EXPECT_TRUE(state.defaultRouteAdded);

  runTask(VpnService::stopVpn());
  ExpectMachineEmpty();
}

// One way for a start to fail: arrange spoils the simulated machine, and code and detail are what
// the host must report. An empty detail means that the host sends none.
struct FailureRoad {
  const char* name;
  std::function<void(SimulatedWindows&)> arrange;
  const char* code;
  std::optional<const char*> detail;
};

class VpnConnectionFailureTest : public VpnConnectionTest,
                                 public ::testing::WithParamInterface<FailureRoad> {};

TEST_P(VpnConnectionFailureTest, ArrivesAsItsMessageAndLeavesNothing) {
  InstallSingBoxForTheApp();
  // Runs after SetUp has filled the machine, so it can take away or script what is already there.
  GetParam().arrange(sim);
  const VpnStartResult result = runTask(VpnService::startVpn(link("type=grpc&serviceName=g&security=none")));
  EXPECT_FALSE(result.connected());
  const std::optional<QString> detail =
      GetParam().detail ? std::optional<QString>(q(*GetParam().detail)) : std::nullopt;
  // The expected text comes from the service's own function, so this checks that the code and
  // detail arrive unchanged, not how the message is worded.
  EXPECT_EQ(result.error(), VpnService::_windowsVpnErrorFromNative(q(GetParam().code), detail));
  EXPECT_EQ(result.values.size(), 2u);
  ExpectMachineEmpty();
}

// Covers a core that starts and then exits, a machine without a way out, and a missing file. The
// name field becomes the suffix of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Roads, VpnConnectionFailureTest,
    ::testing::Values(
        FailureRoad{"SingBoxExits",
                    [](SimulatedWindows& sim) { sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 2}); },
                    "sing_box_exited", "exit=1"},
        FailureRoad{"NoGateway",
                    [](SimulatedWindows& sim) {
                      // Both sources are emptied, so a gateway can be found neither on the adapter
                      // nor in the routes.
                      sim.adapters[0].gateways.clear();
                      sim.routes.clear();
                    },
                    "no_ipv4_gateway", std::nullopt},
        FailureRoad{"WintunMissing",
                    [](SimulatedWindows& sim) { sim.files.erase(L"C:\\Program Files\\VeskVPN\\bin\\wintun.dll"); },
                    "wintun_dll_missing", std::nullopt}),
    [](const ::testing::TestParamInfo<FailureRoad>& info) { return std::string(info.param.name); });

TEST_F(VpnConnectionTest, SingBoxExitMessageEndsWithTheExitCode) {
  InstallSingBoxForTheApp();
  sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 2});
  const VpnStartResult result = runTask(VpnService::startVpn(link("security=none")));
  // This one compares literal text, so it would notice a change in the wording that the table of
  // failures above lets through.
  EXPECT_TRUE(result.error().endsWith(u"Код выхода:  (exit=1)")) << result.error().toStdString();
}

TEST_F(VpnConnectionTest, NoServerAddressNeverReachesTheHost) {
  // A name that resolves nowhere: every step of the chain ends on loopback without an answer.
  lookupsExpected_ = true;
  const VpnStartResult result = runTask(VpnService::startVpn(
      QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@vpn.example.invalid:443?security=none")));
  EXPECT_FALSE(result.connected());
  EXPECT_EQ(result.error(), q("Не удалось получить IPv4 сервера VPN (нужен для маршрутов Windows). "
                              "Проверьте сеть и ссылку подписки."));
  // The start gives up before anything leaves the application: no call to the host, no action on
  // the machine, and no document left in the folder.
  EXPECT_TRUE(hostCalls_.empty());
  EXPECT_TRUE(sim.calls.empty());
  EXPECT_TRUE(QDir(tempDir_.path()).isEmpty());
}

}  // namespace
}  // namespace vesk::testing
