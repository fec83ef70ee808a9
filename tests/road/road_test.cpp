// The client walked end to end as a person uses it: the application library loaded by the engine, the
// development backend on loopback, and the host's dispatcher on the simulated Windows machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <memory>

#include "engine/engine.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "host/controller/core_watch.h"
#include "host/controller/vpn_channel.h"
#include "tests/host/controller/simulated_window_document.h"
#include "tests/host/controller/simulated_machine_fixture.h"
#include "tests/road/private_home.h"
#include "tests/road/road_driver.h"
#include "tests/tools/dev_backend_process.h"
#include "tools/dev_backend/totp.h"

namespace vesk::testing {
namespace {

constexpr char kVpnChannel[] = "vev.evizuze.rir/vpn";
constexpr char kLinkOpenerChannel[] = "vesk/link_opener";
const QString kSingBoxExited = QString::fromUtf8("sing-box сразу завершился");

// What a browser does on the development backend's card page: load it and submit its form.
int payOnPage(const QString& pageUrl) {
  QNetworkAccessManager network;
  auto fetch = [&](QNetworkReply* reply) {
    RoadDriver::waitFor([reply] { return reply->isFinished(); }, 15000);
    reply->deleteLater();
    return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
  };
  const auto [status, page] = fetch(network.get(QNetworkRequest(QUrl(pageUrl))));
  if (status != 200) return status;
  const auto match = QRegularExpression(QStringLiteral(R"re(<form method="post" action="([^"]+)">)re"))
                         .match(QString::fromUtf8(page));
  if (!match.hasMatch()) return -1;
  QNetworkRequest submit(QUrl(pageUrl).resolved(QUrl(match.captured(1))));
  submit.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  return fetch(network.post(submit, QByteArray("action=pay"))).first;
}

class RoadTest : public SimulatedMachineTest {
 protected:
  void SetUp() override {
    SimulatedMachineTest::SetUp();
    for (const wchar_t* name : {L"sing-box.exe", L"xray.exe", L"tun2socks.exe", L"wintun.dll"}) {
      sim.files[kBinDir + L"\\" + name] = "";
    }
    ASSERT_TRUE(home_.isValid());
    usePrivateHome(home_);
  }

  void TearDown() override {
    if (bump_) bump_->stop();
    // A counters read still on its way (the dashboard polls until the tunnel is down) gets its answer
    // before the engine and its messenger go; otherwise its coroutine is never resumed.
    QTest::qWait(100);
    window_.reset();
    engine_.reset();
    backend_.reset();
  }

  void startBackend(QStringList options) {
    options << QStringLiteral("--seed") << QStringLiteral("--crypto-delay-ms") << QStringLiteral("0");
    backend_ = std::make_unique<DevBackendProcess>(options);
  }

  // The engine as veskvpn_app creates it, with the host's two channels answered here.
  void startClient() {
    engine_ = std::make_unique<Engine>();
    vpn_ = std::make_unique<MethodChannel>(engine_->messenger(), kVpnChannel);
    vpn_->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      vpnCalls_.push_back(call.methodName());
      HandDocumentToSimulatedMachine(call, sim);
      controller::HandleVpnCall(state, sim, call, std::move(result));
    });
    links_ = std::make_unique<MethodChannel>(engine_->messenger(), kLinkOpenerChannel);
    links_->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      if (call.methodName() == "open") {
        if (const auto* text = call.arguments().getIf<std::string>()) opened_.push_back(QString::fromStdString(*text));
      }
      result->Success(EncodableValue(true));
    });
    const QString library = Engine::applicationLibraryPath(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(engine_->run(library, {QStringLiteral("--api-url=") + backend_->baseUrl()})) << engine_->errorString().toStdString();

    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(engine_->view());
    window_->resize(1280, 720);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    driver_ = std::make_unique<RoadDriver>(window_.get(), QStringLiteral(VESK_ROAD_SHOTS "/") + name);
  }

  // What a teardown leaves open: nothing but the cores' job, which lives as long as the host.
  std::size_t handlesLeftOpen() const {
    return sim.OpenHandleCount() - (sim.IsHandleOpen(state.coreJob) ? 1 : 0);
  }

  // The tunnel adapter's counters grow while it exists, as traffic would make them.
  void countTraffic() {
    bump_ = std::make_unique<QTimer>();
    QObject::connect(bump_.get(), &QTimer::timeout, [this] {
      for (auto& row : sim.interfaces) {
        if (row.alias != L"VeskVPN") continue;
        row.inOctets += 1'500'000;
        row.outOctets += 120'000;
        row.inUcastPkts += 1100;
        row.outUcastPkts += 700;
      }
    });
    bump_->start(200);
  }

  void signIn(const std::string& email, bool withCode) {
    RoadDriver& d = *driver_;
    d.click(QStringLiteral("homeLogin"));
    d.type(QStringLiteral("loginEmail"), QString::fromStdString(email));
    d.type(QStringLiteral("loginPassword"), QString::fromStdString(backend_->password(email)));
    d.shot(QStringLiteral("login"));
    d.click(QStringLiteral("loginSubmit"));
    if (!withCode) return;
    d.shown(QStringLiteral("loginCode"));
    d.shot(QStringLiteral("login_code"));
    d.type(QStringLiteral("loginCode"),
           QString::fromStdString(*dev::totpCode(backend_->totpSecret(email), std::time(nullptr))));
    d.click(QStringLiteral("loginSubmit"));
  }

  QTemporaryDir home_;
  std::unique_ptr<DevBackendProcess> backend_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<MethodChannel> vpn_;
  std::unique_ptr<MethodChannel> links_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<RoadDriver> driver_;
  std::unique_ptr<QTimer> bump_;
  std::vector<std::string> vpnCalls_;
  std::vector<QString> opened_;
};

TEST_F(RoadTest, FromRegistrationThroughCardPaymentToATunnelAndBack) {
  startBackend({QStringLiteral("--devices-need-subscription")});
  SingBoxCreatesItsAdapter();
  countTraffic();
  startClient();
  RoadDriver& d = *driver_;

  // Landing, then a new account.
  d.shown(QStringLiteral("homeLanding"));
  d.showsText(QStringLiteral("VLESS + Reality"));
  d.shot(QStringLiteral("landing"));
  d.click(QStringLiteral("homeRegister"));
  d.type(QStringLiteral("registerEmail"), QStringLiteral("  road@vesk.local "));
  d.type(QStringLiteral("registerPassword"), QStringLiteral("road-password-1"));
  d.type(QStringLiteral("registerName"), QStringLiteral("Дорога"));
  d.shot(QStringLiteral("register"));
  d.click(QStringLiteral("registerSubmit"));

  // Signed in without a subscription: the backend has no configuration for this device yet.
  d.shown(QStringLiteral("dashboardNoSubscription"));
  d.showsText(QStringLiteral("Нужна подписка"));
  EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("Выкл."));
  d.shot(QStringLiteral("no_subscription"));

  // The subscription page: a plan and the card page, paid in the "browser".
  d.click(QStringLiteral("dashboardOpenSubscription"));
  d.shown(QStringLiteral("subscriptionScreen"));
  d.shown(QStringLiteral("subscriptionPlan_30d"));
  d.shot(QStringLiteral("plans"));
  d.click(QStringLiteral("subscriptionPlan_30d"));
  d.click(QStringLiteral("subscriptionPayCard"));
  ASSERT_TRUE(RoadDriver::waitFor([&] { return !opened_.empty(); })) << "the card page was not opened";
  EXPECT_TRUE(opened_.front().startsWith(backend_->baseUrl() + QStringLiteral("/pay/"))) << opened_.front().toStdString();
  // The page closes itself and the home screen reloads; the payment is made once that reload has ended,
  // as a person pays after the browser opened, so that only "Обновить статус" can find it.
  ASSERT_TRUE(RoadDriver::waitFor([&] { return !d.isShown(QStringLiteral("subscriptionScreen")); }));
  d.shown(QStringLiteral("dashboardRefreshStatus"));
  d.shot(QStringLiteral("card_page_opened"));
  EXPECT_EQ(payOnPage(opened_.front()), 200);

  // Back on the dashboard, the status refresh finds the paid subscription and the configuration.
  d.click(QStringLiteral("dashboardRefreshStatus"));
  d.shown(QStringLiteral("dashboardConnect"));
  d.showsText(QStringLiteral("Готово к подключению"));
  d.showsText(QStringLiteral("Нажмите «Подключиться»."));
  d.shot(QStringLiteral("ready"));

  // Connect: the simulated sing-box brings the adapter up; the counters move.
  d.click(QStringLiteral("dashboardConnect"));
  d.showsText(QStringLiteral("В сети"), 30000);
  d.showsText(QStringLiteral("Защищённое соединение"));
  EXPECT_EQ(std::count_if(sim.launches.begin(), sim.launches.end(),
                          [](const SimLaunch& l) { return l.commandLine.find(L"\\sing-box.exe\" run -c") != std::wstring::npos; }),
            1);
  const QString before = d.textOf(QStringLiteral("dashboardReceivedPackets"));
  EXPECT_TRUE(RoadDriver::waitFor([&] {
    const QString now = d.textOf(QStringLiteral("dashboardReceivedPackets"));
    return !now.isEmpty() && now != before && now != QStringLiteral("0");
  })) << before.toStdString();
  EXPECT_TRUE(d.textOf(QStringLiteral("dashboardReceived")).endsWith(QStringLiteral("МБ")))
      << d.textOf(QStringLiteral("dashboardReceived")).toStdString();
  d.shot(QStringLiteral("connected"));

  // Disconnect: the machine is as it was.
  d.click(QStringLiteral("dashboardDisconnect"));
  d.showsText(QStringLiteral("Выкл."));
  d.shown(QStringLiteral("dashboardConnect"));
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(handlesLeftOpen(), 0u);
  d.shot(QStringLiteral("disconnected"));

  // Settings: the account, a theme switch, the sign-out.
  ASSERT_TRUE(d.clickText(QStringLiteral("Настройки")));
  d.shown(QStringLiteral("settingsLogout"));
  d.showsText(QStringLiteral("road@vesk.local"));
  d.shot(QStringLiteral("settings"));
  const QColor lightBackground = window_->grab().toImage().pixelColor(4, 700);
  QWidget* selector = d.shown(QStringLiteral("settingsTheme"));
  ASSERT_NE(selector, nullptr);
  QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, QPoint(selector->width() * 5 / 6, selector->height() / 2));
  EXPECT_TRUE(RoadDriver::waitFor([&] {
    return window_->grab().toImage().pixelColor(4, 700).lightness() < lightBackground.lightness() - 100;
  })) << "the window did not turn dark";
  d.shot(QStringLiteral("settings_dark"));

  d.click(QStringLiteral("settingsLogout"));
  d.shown(QStringLiteral("settingsLogoutDialog"));
  d.shot(QStringLiteral("logout_dialog"));
  d.click(QStringLiteral("settingsLogoutConfirm"));
  d.shown(QStringLiteral("homeLanding"));
  d.shot(QStringLiteral("signed_out"));

  // The seeded account with an authenticator code; it has no subscription either.
  signIn("totp@vesk.local", true);
  d.shown(QStringLiteral("dashboardNoSubscription"));
  d.shot(QStringLiteral("signed_in_with_code"));
  EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "startVpn"), 1);
}

TEST_F(RoadTest, XhttpSubscriptionConnectsThroughXray) {
  startBackend({QStringLiteral("--xhttp")});
  Tun2socksCreatesItsAdapter();
  startClient();
  RoadDriver& d = *driver_;
  d.shown(QStringLiteral("homeLanding"));
  signIn("demo@vesk.local", false);
  d.click(QStringLiteral("dashboardConnect"));
  d.showsText(QStringLiteral("В сети"), 30000);
  d.shot(QStringLiteral("connected_xray"));
  bool xray = false;
  for (const SimLaunch& launch : sim.launches) xray |= launch.commandLine.find(L"\\xray.exe\" run -config") != std::wstring::npos;
  EXPECT_TRUE(xray);
  d.click(QStringLiteral("dashboardDisconnect"));
  d.showsText(QStringLiteral("Выкл."));
  EXPECT_TRUE(state.IsIdle());
}

TEST_F(RoadTest, CoreThatExitsAtOnceShowsItsMessage) {
  startBackend({});
  sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 2});
  startClient();
  RoadDriver& d = *driver_;
  d.shown(QStringLiteral("homeLanding"));
  signIn("demo@vesk.local", false);
  d.click(QStringLiteral("dashboardConnect"));
  QWidget* error = d.shown(QStringLiteral("dashboardError"), 30000);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(RoadDriver::waitFor([&] { return d.texts(error).join(u' ').contains(kSingBoxExited); }))
      << d.texts(error).join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("Выкл."));
  d.shot(QStringLiteral("core_exited"));
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(handlesLeftOpen(), 0u);
}

TEST_F(RoadTest, ACoreThatDiesWhileConnectedIsReportedAndTheTunnelComesBackByItself) {
  constexpr std::uint64_t kCoreLifeMs = 60000;
  startBackend({});
  // sing-box ends by itself with code 7 a minute (machine time) after it was started.
  sim.Script(L"sing-box.exe", {.runMs = kCoreLifeMs, .exitCode = 7, .adapterAfterPolls = 3, .adapter = TunnelRow()});
  countTraffic();
  startClient();
  RoadDriver& d = *driver_;
  d.shown(QStringLiteral("homeLanding"));
  signIn("demo@vesk.local", false);
  d.click(QStringLiteral("dashboardConnect"));
  ASSERT_TRUE(d.showsText(QStringLiteral("В сети"), 30000));
  d.shot(QStringLiteral("connected"));

  // The core dies: the next counter read finds it, the host has already torn the tunnel down, and the
  // dashboard says why instead of "В сети".
  sim.nowMs += kCoreLifeMs;
  ASSERT_TRUE(d.showsText(QStringLiteral("Соединение прервано: sing-box завершился (код выхода 7)."), 15000));
  EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("Выкл."));
  EXPECT_TRUE(d.showsText(QStringLiteral("Готово к подключению")));
  d.shot(QStringLiteral("core_died"));

  // Two seconds later the client connects again by itself.
  ASSERT_TRUE(RoadDriver::waitFor(
      [&] { return d.textOf(QStringLiteral("dashboardStatus")) == QStringLiteral("В сети"); }, 30000));
  EXPECT_TRUE(d.showsText(QStringLiteral("Защищённое соединение")));
  EXPECT_EQ(std::count_if(sim.launches.begin(), sim.launches.end(),
                          [](const SimLaunch& l) { return l.commandLine.find(L"\\sing-box.exe\" run -c") != std::wstring::npos; }),
            2);
  EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "startVpn"), 2);
  d.shot(QStringLiteral("reconnected"));

  d.click(QStringLiteral("dashboardDisconnect"));
  d.showsText(QStringLiteral("Выкл."));
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(handlesLeftOpen(), 0u);
}

TEST_F(RoadTest, ACoreEndNobodyReadIsNotTheNextTunnelsNews) {
  constexpr std::uint64_t kCoreLifeMs = 60000;
  const QString dropped = QStringLiteral("Соединение прервано");
  struct Way {
    const char* name;
    // Stops the tunnel; the first step is a click on a widget already on screen, so nothing runs between
    // the host's watch and the stop.
    std::function<void(RoadDriver&)> stopThen;
  };
  const std::vector<Way> ways{
      {"disconnect and connect",
       [](RoadDriver& d) {
         d.click(QStringLiteral("dashboardDisconnect"));
         d.showsText(QStringLiteral("Выкл."));
       }},
      {"sign-out, sign-in and connect",
       [this](RoadDriver& d) {
         d.click(QStringLiteral("settingsLogoutConfirm"));
         d.shown(QStringLiteral("homeLanding"));
         signIn("demo@vesk.local", false);
       }},
  };
  startBackend({});
  sim.Script(L"sing-box.exe", {.runMs = kCoreLifeMs, .exitCode = 7, .adapterAfterPolls = 3, .adapter = TunnelRow()});
  startClient();
  RoadDriver& d = *driver_;
  d.shown(QStringLiteral("homeLanding"));
  signIn("demo@vesk.local", false);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    vpnCalls_.clear();
    d.click(QStringLiteral("dashboardConnect"));
    ASSERT_TRUE(d.showsText(QStringLiteral("В сети"), 30000));
    if (std::string(way.name).starts_with("sign-out")) {
      ASSERT_TRUE(d.clickText(QStringLiteral("Настройки")));
      d.click(QStringLiteral("settingsLogout"));
      d.shown(QStringLiteral("settingsLogoutConfirm"));
    }
    // Just after the host answered a counters read, so that no read is on its way to it: the core ends and
    // the host's watch tears the tunnel down; the window has not read the report yet.
    const auto reads = [this] { return std::count(vpnCalls_.begin(), vpnCalls_.end(), "getVpnTrafficStats"); };
    const auto readsBefore = reads();
    ASSERT_TRUE(RoadDriver::waitFor([&] { return reads() > readsBefore; }));
    sim.nowMs += kCoreLifeMs;
    ASSERT_TRUE(controller::WatchCores(state, sim));
    way.stopThen(d);
    d.click(QStringLiteral("dashboardConnect"));
    ASSERT_TRUE(d.showsText(QStringLiteral("В сети"), 30000));
    // A few counter reads of the new tunnel: none of them brings the old one's end.
    QTest::qWait(2500);
    EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("В сети"));
    EXPECT_FALSE(d.texts().join(u' ').contains(dropped)) << d.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "startVpn"), 2);
    d.click(QStringLiteral("dashboardDisconnect"));
    ASSERT_TRUE(d.showsText(QStringLiteral("Выкл.")));
    EXPECT_TRUE(state.IsIdle());
  }
}

}  // namespace
}  // namespace vesk::testing
