#include "app/screens/home_screen.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <deque>

#include "app/desktop/tray_status.h"
#include "app/foundation/event_loop_delay.h"
#include "app/screens/disconnect_button.h"
#include "app/screens/login_screen.h"
#include "app/screens/main_shell.h"
#include "app/screens/register_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/services/proxy_cores.h"
#include "app/services/singbox_config.h"
#include "app/services/vpn_service.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_status_pill.h"
#include "app/widgets/vesk_wordmark.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/screens/home_connection_fixture.h"
#include "tests/app/services/fake_secret_store.h"
#include "tests/app/services/vpn_service_environment.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::runTask;

using testing::HomeConnectionTest;
using testing::HomeScreenTest;
using testing::kCoreExited;
using testing::kCoreExitedMessage;
using testing::kLink;
using testing::failedStart;

TEST_F(HomeScreenTest, WithoutTokenShowsTheLandingViewWhoseButtonsOpenThePages) {
  const qsizetype before = DiagnosticLog::lines().size();
  open();
  QTRY_COMPARE(home_->view(), HomeScreen::View::landing);
  const QStringList lines = DiagnosticLog::lines().mid(before);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("session.load: start")));
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("session.load: no token")));
  EXPECT_TRUE(server_.requests().empty());
  auto* wordmark = home_->findChild<VeskWordmark*>();
  ASSERT_NE(wordmark, nullptr);
  EXPECT_EQ(wordmark->fontSize(), 28);
  EXPECT_EQ(find<QLabel>(home_, "homeTagline")->text(), QStringLiteral("VLESS + Reality"));
  EXPECT_EQ(buttonText(find<VeskGradientButton>(home_, "homeLogin")), QStringLiteral("Войти"));

  click(find<VeskGradientButton>(home_, "homeLogin"));
  ASSERT_EQ(stack_->depth(), 1);
  EXPECT_NE(qobject_cast<LoginScreen*>(stack_->topPage()), nullptr);
  stack_->pop();
  click(find<VeskButton>(home_, "homeRegister"));
  ASSERT_EQ(stack_->depth(), 1);
  EXPECT_NE(qobject_cast<RegisterScreen*>(stack_->topPage()), nullptr);
}

TEST_F(HomeScreenTest, SignInFromTheLandingViewReloadsIntoTheShell) {
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok"}, {"user", {{"id", "1"}, {"email", "a@b.c"}}}});
    if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", "vless://u@127.0.0.1:443"}});
    if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", {{"plan", "30d"}, {"isActive", true}}}});
    return jsonAnswer(404, json::object());
  });
  open();
  QTRY_COMPARE(home_->view(), HomeScreen::View::landing);
  click(find<VeskGradientButton>(home_, "homeLogin"));
  auto* login = qobject_cast<LoginScreen*>(stack_->topPage());
  ASSERT_NE(login, nullptr);
  click(find<VeskGradientButton>(login, "loginSubmit"));
  QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::signedIn, 5000);
  EXPECT_EQ(stack_->depth(), 0);
  EXPECT_EQ(home_->state().token, QStringLiteral("tok"));
  EXPECT_EQ(home_->state().config, QStringLiteral("vless://u@127.0.0.1:443"));
  ASSERT_TRUE(home_->state().subscription.has_value());
  EXPECT_EQ((*home_->state().subscription)["plan"], "30d");
  EXPECT_NE(home_->findChild<MainShell*>(), nullptr);
  // The stored configuration spares the load a second fetch.
  EXPECT_TRUE(requests("/api/payments/crypto/check-now").empty());
  EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(QStringLiteral("session.load: ok")));
}

TEST_F(HomeScreenTest, FailedFirstLoadAfterTheTokenShowsTheLandingView) {
  runTask(storage_->setToken(QStringLiteral("tok")));
  runTask(storage_->setUserProfile(QStringLiteral("1"), QStringLiteral("a@b.c")));
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/config/vless") return jsonAnswer(200, {{"clients", json::array({{{"id", 5}}})}});
    return jsonAnswer(200, json::object());
  });
  open();
  QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::landing, 5000);
  EXPECT_TRUE(home_->state().error.has_value());
  EXPECT_EQ(home_->state().token, std::nullopt);
  EXPECT_TRUE(DiagnosticLog::lines().last().contains(QStringLiteral("session.load: error ")));
}

TEST_F(HomeScreenTest, SignOutWithAFailingStoreStaysSignedInAndSaysSo) {
  auto secrets = std::make_shared<testing::FakeSecretStore>();
  storage_ = std::make_shared<StorageService>(dir_.filePath(QStringLiteral("other.ini")), secrets);
  runTask(storage_->setToken(QStringLiteral("tok")));
  runTask(storage_->setConfig(QStringLiteral("vless://u@127.0.0.1:443")));
  runTask(storage_->setUserProfile(QStringLiteral("1"), QStringLiteral("a@b.c")));
  open();
  QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::signedIn, 5000);
  home_->_selectTab(2);

  secrets->mode = testing::FakeSecretStore::Mode::refusing;
  runTask(home_->_logout());
  EXPECT_EQ(home_->view(), HomeScreen::View::signedIn);
  EXPECT_EQ(home_->state().tabIndex, 2);
  EXPECT_EQ(secrets->values.value(QStringLiteral("veskvpn_token")), QStringLiteral("tok"));
  auto* bar = VeskMessageBar::of(home_);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), QStringLiteral("Не удалось выйти: access denied"));
  EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(QStringLiteral("session.logout: failed access denied")));
}

// --- connect, disconnect, sign-out over a scripted tunnel channel ---

TEST_F(HomeConnectionTest, ConnectShowsTheConnectingStateThenTheHostsOutcome) {
  struct Case {
    EncodableValue answer;
    bool connected;
    std::optional<QString> error;
    const char* logTail;
  };
  const QString wintun = VpnService::_windowsVpnErrorFromNative(QStringLiteral("sing_box_exited"), std::nullopt);
  const std::vector<Case> cases{
      {EncodableMap{{"connected", true}}, true, std::nullopt, "connected=true err=(none)"},
      {EncodableMap{{"connected", false}, {"error", "Туннель не поднялся"}}, false, QStringLiteral("Туннель не поднялся"),
       "connected=false err=Туннель не поднялся"},
      {EncodableMap{{"connected", false}, {"vpnErrorCode", "sing_box_exited"}}, false, wintun, "connected=false err="},
      // A start that the user's own disconnect cancelled shows nothing.
      {EncodableMap{{"connected", false}, {"vpnErrorCode", "cancelled"}}, false, std::nullopt,
       "connected=false err=The VPN start was cancelled."},
  };
  openSignedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logTail);
    startAnswer_ = c.answer;
    calls_.clear();
    const qsizetype before = DiagnosticLog::lines().size();
    auto connecting = home_->_connectVpn();
    // The connecting state is applied before anything is sent.
    EXPECT_TRUE(home_->state().connecting);
    EXPECT_FALSE(home_->state().error.has_value());
    EXPECT_TRUE(calls_.empty());
    runTask(std::move(connecting));
    EXPECT_FALSE(home_->state().connecting);
    EXPECT_EQ(home_->state().connected, c.connected);
    EXPECT_EQ(home_->state().error, c.error);
    // The dashboard reads the counters while connected; the attempt itself sends these three (a host that
    // does not know the modes builds the full tunnel).
    std::erase(calls_, "getVpnTrafficStats");
    EXPECT_EQ(calls_, (std::vector<std::string>{"prepareVpn", "getConnectionModes", "startVpn"}));
    const QStringList lines = logSince(before);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("vpn.connect: tap (sub %1)")
                                      .arg(DiagnosticLog::redactUrl(QString::fromLatin1(kLink)))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("vpn.connect: prepareVpn -> ready")));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("vpn.connect: startVpn done ") + QString::fromUtf8(c.logTail)))
        << lines.last().toStdString();
  }
}

TEST_F(HomeConnectionTest, PermissionAnswerEndsTheAttemptWithAMessageAndNoStart) {
  preparation_ = "need_permission";
  openSignedIn();
  runTask(home_->_connectVpn());
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepareVpn", "requestVpnPermission"}));
  EXPECT_FALSE(home_->state().connecting);
  EXPECT_FALSE(home_->state().connected);
  auto* bar = VeskMessageBar::of(home_);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), QStringLiteral("Разрешите VPN для VeskVPN в настройках и нажмите «Подключиться» снова."));
  EXPECT_EQ(bar->currentDuration(), std::chrono::milliseconds(4000));
}

TEST_F(HomeConnectionTest, ConnectWithoutConfigurationDoesNothingAndBadLinksBecomeTheError) {
  runTask(storage_->setConfig(QString()));
  std::string link;  // what the backend hands out as this device's configuration
  server_.setHandler([&link](const RecordedRequest& r) {
    if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", link}});
    return jsonAnswer(200, json::object());
  });
  openSignedIn();
  ASSERT_EQ(home_->state().config, QString());

  // No configuration: no state change, no log line, no call.
  const qsizetype quiet = DiagnosticLog::lines().size();
  runTask(home_->_connectVpn());
  EXPECT_EQ(DiagnosticLog::lines().size(), quiet);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(home_->state().connecting);

  // A link the builders refuse: the failure's text becomes the error, `connected` stays.
  link = "vless://broken";
  runTask(home_->_load());
  ASSERT_EQ(home_->state().config, QStringLiteral("vless://broken"));
  const qsizetype before = DiagnosticLog::lines().size();
  runTask(home_->_connectVpn());
  EXPECT_FALSE(home_->state().connecting);
  EXPECT_FALSE(home_->state().connected);
  ASSERT_TRUE(home_->state().error.has_value());
  EXPECT_FALSE(home_->state().error->contains(QStringLiteral("Exception: ")));
  EXPECT_TRUE(anyEndsWith(logSince(before), QStringLiteral("vpn.connect: exception ") + *home_->state().error));
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepareVpn", "getConnectionModes"}));
}

TEST_F(HomeConnectionTest, DisconnectAndSignOutBothStopTheTunnel) {
  openSignedIn();
  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);

  const qsizetype before = DiagnosticLog::lines().size();
  runTask(home_->_disconnectVpn());
  EXPECT_FALSE(home_->state().connected);
  EXPECT_EQ(calls_.back(), "stopVpn");
  const QStringList lines = logSince(before);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("vpn.disconnect: tap")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("vpn.disconnect: stopVpn invoked")));

  runTask(home_->_connectVpn());
  home_->_selectTab(2);
  calls_.clear();
  runTask(home_->_logout());
  EXPECT_EQ(home_->view(), HomeScreen::View::landing);
  EXPECT_EQ(home_->state().tabIndex, 0);
  EXPECT_FALSE(home_->state().connected);
  // Nobody signed in could see or stop a tunnel left up.
  EXPECT_EQ(count("stopVpn"), 1);
  EXPECT_EQ(count("startVpn"), 0);
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
  EXPECT_EQ(stored(storage_->getConfig()), std::nullopt);
}

TEST_F(HomeConnectionTest, SignOutStopsTheTunnelAndRemovesTheCoreDocuments) {
  openSignedIn();
  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  const QStringList documents{tempDir_.filePath(VpnService::kXrayConfigFile),
                              tempDir_.filePath(VpnService::kSingboxConfigFile)};
  ASSERT_TRUE(QFile::exists(documents[0]) || QFile::exists(documents[1]));
  calls_.clear();
  runTask(home_->_logout());
  EXPECT_EQ(home_->view(), HomeScreen::View::landing);
  EXPECT_FALSE(QFile::exists(documents[0]));
  EXPECT_FALSE(QFile::exists(documents[1]));
  EXPECT_EQ(count("stopVpn"), 1);
}

// --- the user's word is final ---

TEST_F(HomeConnectionTest, CancelEndsAConnectWhereverItIs) {
  // Before the host was asked: the addresses are still being looked up, and the host is never asked.
  auto env = testing::offlineVpnEnvironment(tempDir_.path(), programDir_.path(), QStringLiteral("203.0.113.7"));
  env.resolveServerIpv4s = [](QString) -> QCoro::Task<QStringList> {
    co_await eventLoopDelay{std::chrono::milliseconds(200)};
    co_return QStringList{QStringLiteral("203.0.113.7")};
  };
  VpnService::setEnvironment(env);
  openSignedIn();
  auto connecting = home_->_connectVpn();
  auto* cancel = find<VeskButton>(home_, "dashboardCancel");
  QTRY_VERIFY(cancel->isVisible());
  click(cancel);
  EXPECT_TRUE(home_->state().cancelling);
  EXPECT_FALSE(cancel->isEnabled());
  runTask(std::move(connecting));
  EXPECT_EQ(count("startVpn"), 0);
  EXPECT_FALSE(home_->state().connecting);
  EXPECT_FALSE(home_->state().cancelling);
  EXPECT_FALSE(home_->state().connected);
  EXPECT_FALSE(home_->state().error.has_value());
  EXPECT_FALSE(cancel->isVisible());

  // While the host starts: the stop calls it off; a host that still finished has what it started stopped.
  VpnService::setEnvironment(
      testing::offlineVpnEnvironment(tempDir_.path(), programDir_.path(), QStringLiteral("203.0.113.7")));
  holdStarts_ = true;
  for (const bool hostFinishedAnyway : {false, true}) {
    SCOPED_TRACE(hostFinishedAnyway);
    calls_.clear();
    heldStarts_.clear();
    auto attempt = home_->_connectVpn();
    QTRY_COMPARE(heldStarts_.size(), std::size_t{1});
    runTask(home_->_cancelConnect());
    EXPECT_EQ(count("stopVpn"), 1);
    EXPECT_TRUE(home_->state().connecting) << "until the host has wound down";
    heldStarts_[0]->Success(hostFinishedAnyway ? EncodableValue(EncodableMap{{"connected", true}})
                                               : testing::kCancelledStart);
    runTask(std::move(attempt));
    EXPECT_EQ(count("stopVpn"), hostFinishedAnyway ? 2 : 1);
    EXPECT_FALSE(home_->state().connected);
    EXPECT_FALSE(home_->state().connecting);
    EXPECT_FALSE(home_->state().error.has_value());
    EXPECT_EQ(find<VeskStatusPill>(home_, "dashboardStatus")->label(), QStringLiteral("Выкл."));
  }
}

TEST_F(HomeConnectionTest, SignOutDuringAStartCallsItOffAndStopsWhatTheHostFinished) {
  holdStarts_ = true;
  for (const bool hostFinishedAnyway : {false, true}) {
    SCOPED_TRACE(hostFinishedAnyway);
    runTask(storage_->setToken(QStringLiteral("tok")));
    runTask(storage_->setConfig(QString::fromLatin1(kLink)));
    stack_.reset();
    calls_.clear();
    heldStarts_.clear();
    openSignedIn();
    auto connecting = home_->_connectVpn();
    QTRY_COMPARE(heldStarts_.size(), std::size_t{1});
    auto signingOut = home_->_logout();
    QTRY_COMPARE(count("stopVpn"), 1);
    heldStarts_[0]->Success(hostFinishedAnyway ? EncodableValue(EncodableMap{{"connected", true}})
                                               : testing::kCancelledStart);
    runTask(std::move(connecting));
    runTask(std::move(signingOut));
    EXPECT_EQ(home_->view(), HomeScreen::View::landing);
    EXPECT_FALSE(home_->state().connected);
    EXPECT_FALSE(home_->state().connecting);
    EXPECT_EQ(count("stopVpn"), hostFinishedAnyway ? 2 : 1);
  }
}

TEST_F(HomeConnectionTest, DisconnectRunsOnceWhileItsStopIsUnderway) {
  openSignedIn();
  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  auto* disconnect = home_->findChild<DisconnectButton*>(QStringLiteral("dashboardDisconnect"));
  ASSERT_NE(disconnect, nullptr);
  ASSERT_TRUE(disconnect->isEnabled());
  calls_.clear();

  click(disconnect);
  // The stop is on its way: the button is inert and a second disconnect does nothing.
  EXPECT_TRUE(home_->state().disconnecting);
  EXPECT_FALSE(disconnect->isEnabled());
  click(disconnect);
  runTask(home_->_disconnectVpn());
  QTRY_VERIFY(!home_->state().connected);
  EXPECT_FALSE(home_->state().disconnecting);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "stopVpn"), 1);
}

TEST_F(HomeConnectionTest, FailedDisconnectShowsItsErrorOnTheDashboard) {
  openSignedIn();
  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  VpnService::setMessenger(nullptr);  // no host answers the stop
  click(home_->findChild<DisconnectButton*>(QStringLiteral("dashboardDisconnect")));
  QTRY_VERIFY(home_->state().error.has_value());
  EXPECT_TRUE(home_->state().connected);
  EXPECT_FALSE(home_->state().disconnecting);
  EXPECT_TRUE(home_->state().error->startsWith(QStringLiteral("Не удалось отключиться: ")));
  auto* box = home_->findChild<VeskErrorBox*>(QStringLiteral("dashboardError"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), *home_->state().error);
  EXPECT_EQ(home_->findChild<VeskStatusPill*>(QStringLiteral("dashboardStatus"))->label(),
            QStringLiteral("В сети"));
  EXPECT_TRUE(DiagnosticLog::lines().last().contains(QStringLiteral("vpn.disconnect: failed ")));
  EXPECT_TRUE(home_->findChild<DisconnectButton*>(QStringLiteral("dashboardDisconnect"))->isEnabled());
}

// --- a tunnel that ends while connected ---

using namespace std::chrono_literals;

class HomeReconnectTest : public HomeConnectionTest {
 protected:
  // Waits, handling events, until `condition` holds; false after `limitMs`.
  static bool eventually(const std::function<bool()>& condition, int limitMs = 5000) {
    return QTest::qWaitFor(condition, limitMs);
  }
  // Signed in and connected by the user; the dashboard's first read then answers `statsAnswers_`.
  void connectWithPolicy(std::vector<std::chrono::milliseconds> delays, std::chrono::milliseconds stableAfter = 1min) {
    openSignedIn();
    home_->setReconnectPolicy({std::move(delays), stableAfter});
    runTask(home_->_connectVpn());
  }
  int starts() const { return count("startVpn"); }
  QString status() { return find<QLabel>(home_, "dashboardTitle")->text(); }
  QString pill() { return find<VeskStatusPill>(home_, "dashboardStatus")->label(); }
};

TEST_F(HomeReconnectTest, ACoreThatDiesShowsTheMessageThenConnectsAgainByItself) {
  statsAnswers_ = {kCoreExited};
  startAnswers_ = {EncodableMap{{"connected", true}}, failedStart("первая попытка"), EncodableMap{{"connected", true}}};
  const qsizetype before = DiagnosticLog::lines().size();
  connectWithPolicy({300ms, 20ms, 40ms});

  // The message while the first attempt waits: the dashboard is no longer "В сети".
  ASSERT_TRUE(eventually([&] { return home_->state().error == kCoreExitedMessage; }));
  EXPECT_FALSE(home_->state().connected);
  EXPECT_EQ(pill(), QStringLiteral("Выкл."));
  EXPECT_EQ(status(), QStringLiteral("Готово к подключению"));
  EXPECT_EQ(starts(), 1);

  ASSERT_TRUE(eventually([&] { return home_->state().connected; }));
  EXPECT_EQ(starts(), 3);
  EXPECT_FALSE(home_->state().error.has_value());
  EXPECT_EQ(pill(), QStringLiteral("В сети"));
  const QStringList lines = logSince(before);
  EXPECT_TRUE(anyEndsWith(lines, QStringLiteral("vpn.lost: ") + kCoreExitedMessage));
  EXPECT_TRUE(anyEndsWith(lines, QStringLiteral("vpn.reconnect: attempt 1/3 in 300 ms")));
  EXPECT_TRUE(anyEndsWith(lines, QStringLiteral("vpn.reconnect: attempt 2/3 in 20 ms")));
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("vpn.reconnect: connected")) ||
              anyEndsWith(lines, QStringLiteral("vpn.reconnect: connected")));
  EXPECT_FALSE(anyEndsWith(lines, QStringLiteral("vpn.reconnect: attempt 3/3 in 40 ms")));
}

TEST_F(HomeReconnectTest, AfterTheLastFailedAttemptItStaysReadyWithTheLastError) {
  statsAnswers_ = {kCoreExited};
  startAnswers_ = {EncodableMap{{"connected", true}}, failedStart("первая"), failedStart("вторая"),
                   failedStart("третья")};
  const qsizetype before = DiagnosticLog::lines().size();
  connectWithPolicy({10ms, 20ms, 40ms});

  ASSERT_TRUE(eventually([&] { return anyEndsWith(logSince(before), QStringLiteral("vpn.reconnect: gave up after 3 attempts")); }));
  EXPECT_EQ(starts(), 4);
  EXPECT_FALSE(home_->state().connected);
  EXPECT_FALSE(home_->state().connecting);
  EXPECT_EQ(home_->state().error, std::optional<QString>(QStringLiteral("третья")));
  EXPECT_EQ(status(), QStringLiteral("Готово к подключению"));
  QTest::qWait(150);
  EXPECT_EQ(starts(), 4);
}

TEST_F(HomeReconnectTest, ACoreThatKeepsDyingAfterEachReconnectUsesOneSeriesOfThree) {
  // Every start succeeds and every first read finds the core gone again.
  statsAnswers_ = {kCoreExited, kCoreExited, kCoreExited, kCoreExited, kCoreExited};
  const qsizetype before = DiagnosticLog::lines().size();
  connectWithPolicy({10ms, 10ms, 10ms});
  ASSERT_TRUE(eventually([&] { return anyEndsWith(logSince(before), QStringLiteral("vpn.reconnect: gave up after 3 attempts")); }));
  EXPECT_EQ(starts(), 4);
  EXPECT_FALSE(home_->state().connected);
  EXPECT_EQ(home_->state().error, std::optional<QString>(kCoreExitedMessage));
}

TEST_F(HomeReconnectTest, ALossAfterAStableConnectionStartsAFreshSeries) {
  statsAnswers_ = {kCoreExited, kCoreExited, kCoreExited, kCoreExited, kCoreExited};
  connectWithPolicy({10ms, 10ms, 10ms}, 0ms);
  // Five losses, each followed by a successful attempt 1 of a new series.
  ASSERT_TRUE(eventually([&] { return starts() == 6; }));
  ASSERT_TRUE(eventually([&] { return home_->state().connected; }));
}

TEST_F(HomeReconnectTest, TheSettingOffLeavesTheMessageWithoutAttempts) {
  runTask(storage_->setAutoReconnect(false));
  statsAnswers_ = {kCoreExited};
  const qsizetype before = DiagnosticLog::lines().size();
  connectWithPolicy({10ms, 10ms, 10ms});
  ASSERT_TRUE(eventually([&] { return anyEndsWith(logSince(before), QStringLiteral("vpn.reconnect: off")); }));
  QTest::qWait(100);
  EXPECT_EQ(starts(), 1);
  EXPECT_FALSE(home_->state().connected);
  EXPECT_EQ(home_->state().error, std::optional<QString>(kCoreExitedMessage));
}

TEST_F(HomeReconnectTest, DisconnectSignOutOrAConnectTapEndTheWaitingAttempts) {
  struct Case {
    const char* name;
    std::function<void(HomeScreen&)> act;
    int startsAfter;
  };
  const std::vector<Case> cases{
      {"disconnect", [](HomeScreen& h) { runTask(h._disconnectVpn()); }, 1},
      {"sign-out", [](HomeScreen& h) { runTask(h._logout()); }, 1},
      // The user's own attempt replaces the automatic ones.
      {"connect tap",
       [this](HomeScreen&) { click(find<VeskGradientButton>(home_, "dashboardConnect")); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTask(storage_->setToken(QStringLiteral("tok")));
    runTask(storage_->setConfig(QString::fromLatin1(kLink)));
    stack_.reset();
    calls_.clear();
    statsAnswers_ = {kCoreExited};
    startAnswers_ = {EncodableMap{{"connected", true}}, failedStart("сбой")};
    startAnswer_ = failedStart("сбой");
    connectWithPolicy({150ms, 10ms, 10ms});
    ASSERT_TRUE(eventually([&] { return home_->state().error == kCoreExitedMessage; }));
    c.act(*home_);
    ASSERT_TRUE(eventually([&] { return starts() == c.startsAfter; }));
    QTest::qWait(300);
    EXPECT_EQ(starts(), c.startsAfter);
  }
}

TEST_F(HomeReconnectTest, ADropIsNoticedAndRepairedWhereverTheWindowIs) {
  struct Case {
    const char* name;
    bool shown;
    std::function<void()> place;
  };
  const std::vector<Case> cases{
      {"window hidden in the tray", true, [this] { stack_->hide(); }},
      {"on the settings tab", true, [this] { home_->_selectTab(2); }},
      {"started minimized, never shown", false, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack_.reset();
    calls_.clear();
    statsAnswers_.clear();
    open(c.shown);
    ASSERT_TRUE(eventually([&] { return home_->view() == HomeScreen::View::signedIn; }));
    home_->setReconnectPolicy({{20ms}, 1min});
    ConnectionMonitor::Timing timing;
    timing.period = 20ms;
    home_->monitor().setTiming(timing);
    QStringList toolTips;
    const auto watch = QObject::connect(home_, &HomeScreen::stateChanged, home_, [&] {
      const QString tip = TrayStatus::of(home_->view(), home_->state()).toolTip;
      if (toolTips.isEmpty() || toolTips.last() != tip) toolTips.push_back(tip);
    });
    runTask(home_->_connectVpn());
    ASSERT_TRUE(home_->state().connected);
    c.place();
    statsAnswers_ = {EncodableValue(), kCoreExited};
    ASSERT_TRUE(eventually([&] { return starts() == 2 && home_->state().connected; }));
    EXPECT_EQ(toolTips, (QStringList{"VeskVPN — Выкл.", "VeskVPN — В сети", "VeskVPN — Выкл.", "VeskVPN — В сети"}));
    QObject::disconnect(watch);
  }
}

TEST_F(HomeReconnectTest, ALossReadAroundTheUsersOwnDisconnectIsIgnored) {
  connectWithPolicy({10ms});
  const qsizetype before = DiagnosticLog::lines().size();
  // The stop's answer is still on its way when the report comes in.
  auto stopping = home_->_disconnectVpn();
  ASSERT_TRUE(home_->state().disconnecting);
  EXPECT_FALSE(home_->monitor().isWatching()) << "nothing is read while the user's stop runs";
  runTask(home_->_connectionLost(kCoreExitedMessage));
  runTask(std::move(stopping));
  // And one that comes after it.
  runTask(home_->_connectionLost(kCoreExitedMessage, true));
  QTest::qWait(150);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(count("stopVpn"), 1);
  EXPECT_FALSE(home_->state().connected);
  EXPECT_FALSE(home_->state().error.has_value());
  EXPECT_TRUE(anyEndsWith(logSince(before),
                          QStringLiteral("vpn.lost: ignored (not connected or disconnecting): ") + kCoreExitedMessage));
}

TEST_F(HomeReconnectTest, ATunnelThatCarriesNothingIsStoppedThenConnectedAgain) {
  openSignedIn();
  home_->setReconnectPolicy({{20ms}, 1min});
  ConnectionMonitor::Timing timing;
  timing.checkRetry = 10ms;
  home_->monitor().setTiming(timing);
  int checks = 0;
  home_->monitor().setCheck([&checks]() -> QCoro::Task<std::optional<QString>> {
    // The first tunnel never answers; the next one does.
    ++checks;
    co_return checks <= 2 ? std::optional<QString>(QStringLiteral("нет ответа за 5 с")) : std::nullopt;
  });
  runTask(home_->_connectVpn());
  const QString message = QStringLiteral("Соединение не передаёт данные: нет ответа за 5 с.");
  ASSERT_TRUE(eventually([&] { return home_->state().error == message; }));
  ASSERT_TRUE(eventually([&] { return starts() == 2 && home_->state().connected; }));
  // The dead tunnel was stopped before the new start.
  const auto stop = std::find(calls_.begin(), calls_.end(), "stopVpn");
  ASSERT_NE(stop, calls_.end());
  EXPECT_LT(stop - calls_.begin(),
            std::find(std::next(std::find(calls_.begin(), calls_.end(), "startVpn")), calls_.end(), "startVpn") -
                calls_.begin());
  EXPECT_EQ(checks, 3);
}

TEST_F(HomeReconnectTest, AnAttemptWaitsForANetworkAndStopsForAnEndedSubscription) {
  // No default route twice: the attempt waits without counting, then goes ahead.
  networkAnswers_ = {EncodableValue(false), EncodableValue(false), EncodableValue(true)};
  statsAnswers_ = {kCoreExited};
  const qsizetype before = DiagnosticLog::lines().size();
  openSignedIn();
  // Every loss starts a fresh series.
  home_->setReconnectPolicy({{10ms}, 0ms, 20ms});
  runTask(home_->_connectVpn());
  ASSERT_TRUE(eventually([&] { return starts() == 2 && home_->state().connected; }));
  EXPECT_EQ(count("hasUsableNetwork"), 3);
  EXPECT_TRUE(anyEndsWith(logSince(before), QStringLiteral("vpn.reconnect: waiting for a network with a default route")));

  // The backend now says the subscription has ended: no attempt is made.
  server_.setHandler([](const RecordedRequest& r) {
    if (r.target == "/api/subscription/current")
      return jsonAnswer(200, {{"subscription", {{"plan", "30d"}, {"isActive", false}}}});
    return jsonAnswer(404, nlohmann::json::object());
  });
  ConnectionMonitor::Timing timing;
  timing.period = 20ms;
  home_->monitor().setTiming(timing);
  statsAnswers_ = {kCoreExited};
  ASSERT_TRUE(eventually([&] {
    return anyEndsWith(logSince(before), QStringLiteral("vpn.reconnect: the subscription is no longer active; stopped"));
  }));
  QTest::qWait(100);
  EXPECT_EQ(starts(), 2);
  EXPECT_FALSE(home_->state().connected);
  ASSERT_TRUE(home_->state().subscription.has_value());
  EXPECT_EQ((*home_->state().subscription)["isActive"], false);
}

}  // namespace
}  // namespace vesk
