// The paths that write to the diagnostic log, run with a session token, a VLESS id and SOCKS credentials
// in play; none of them may reach the log, the journal page, the clipboard or the saved file. The core's
// own log, which may name them, is masked on the page. Left out: writers with no secret within reach
// (app.start, theme, payment.card, settings.autoReconnect write fixed texts or a settings-file error).
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <deque>
#include <mutex>

#include "app/screens/disconnect_button.h"
#include "app/screens/home_screen.h"
#include "app/screens/journal_screen.h"
#include "app/screens/settings_screen.h"
#include "app/screens/sign_in_completion.h"
#include "app/screens/support_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/services/secret_store_with_fallback.h"
#include "app/services/vpn_service.h"
#include "app/widgets/log_text_view.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/screens/auth_screen_fixture.h"
#include "tests/app/services/fake_secret_store.h"
#include "tests/app/services/recording_link_opener.h"
#include "tests/app/services/vpn_service_environment.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::RecordedRequest;
using testing::runTask;
using namespace std::chrono_literals;

const QString kToken = QStringLiteral("tok-Sx9Qv2Lm8Zr4Wd7Kp1NyQ3");
const QString kVlessId = QStringLiteral("5f0c9e52-7a1d-4c3b-9e8f-2d6a4b1c0e97");
// Contains the id, so a link that leaks anywhere is caught by the search for kVlessId and needs no
// check of its own.
const QString kLink = QStringLiteral("vless://%1@203.0.113.7:443?security=none&type=tcp#node").arg(kVlessId);

// Where each writer's line begins: the run below must reach every one of them.
const char* const kWriters[] = {
    "storage.secret: credential store unavailable (",
    "storage.secret: credential store unavailable, removal of ",
    "session.load: start",
    "session.load: deviceId len=",
    "session.load: config empty, fetching from API",
    "session.load: subscription url ",
    "session.load: getCurrentSubscription failed: ",
    "session.load: sub plan=",
    "session.load: ok",
    "session.load: error ",
    "session.load: no token",
    "session.signin: cleanup failed ",
    "vpn.connect: tap (sub ",
    "vpn.connect: prepareVpn -> ",
    "vpn.connect: launched permission UI",
    "vpn.windows: got ",
    "vpn.connect: startVpn done connected=true",
    "vpn.connect: startVpn done connected=false",
    "vpn.connect: exception ",
    "vpn.files: could not remove ",
    "vpn.lost: ",
    "vpn.reconnect: attempt ",
    "vpn.reconnect: connected",
    "vpn.disconnect: tap",
    "vpn.disconnect: stopVpn invoked",
    "vpn.disconnect: failed ",
    "settings.clearVpnKey: failed ",
    "session.logout: failed ",
    "support.open: the browser did not open the support chat",
};

// Surrounds a real HomeScreen with a scripted host, API server and credential store. Flags and
// prepared answers in the members decide how each of them behaves, and runEveryWriter() changes
// them between steps to reach the success and failure paths in turn.
class JournalSecretsTest : public testing::AuthScreenTest {
 protected:
  void SetUp() override {
    AuthScreenTest::SetUp();
    ASSERT_TRUE(tempDir_.isValid());
    ASSERT_TRUE(programDir_.isValid());  // no sing-box: the Xray path, which draws SOCKS credentials
    // Collects the whole console stream. The log itself drops its oldest lines when full, so this
    // copy is the one to search for a line written early in the run.
    DiagnosticLog::setConsoleSink([this](const QByteArray& line) {
      std::lock_guard lock(mutex_);
      console_ += QString::fromUtf8(line) + u'\n';
    });

    VpnService::setMessenger(&messenger_);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      const std::string& name = call.methodName();
      if (name == "prepareVpn") {
        result->Success(EncodableValue(preparation_));
      } else if (name == "startVpn") {
        // The credentials are drawn anew for a start and are not known beforehand, so they are
        // picked out of the call's arguments. A missing key or a value that is not a string is
        // passed over, which the later count of collected secrets would reveal.
        for (const char* key : {"socksUser", "socksPass"}) {
          if (const auto* value = call.arguments().find(key); value && value->getIf<std::string>()) {
            socksSecrets_.insert(QString::fromStdString(*value->getIf<std::string>()));
          }
        }
        result->Success(startAnswer_);
      } else if (name == "getVpnTrafficStats") {
        // With nothing queued the answer stays a default, empty value; a test queues a map only
        // when it wants to report a lost tunnel.
        EncodableValue answer;
        if (!statsAnswers_.empty()) {
          answer = statsAnswers_.front();
          statsAnswers_.pop_front();
        }
        result->Success(answer);
      } else {
        result->Success();
      }
    });
    VpnService::setEnvironment(
        testing::offlineVpnEnvironment(tempDir_.path(), programDir_.path(), QStringLiteral("203.0.113.7")));

    // The credential store is away: the token and the link go to the owner-only file, and that is logged.
    secrets_->mode = testing::FakeSecretStore::Mode::unavailable;
    storage_ = std::make_shared<StorageService>(
        dir_.filePath(QStringLiteral("journal.ini")),
        std::make_shared<SecretStoreWithFallback>(secrets_, std::make_shared<SecretStoreFile>(dir_.filePath(QStringLiteral("f")))));
    // Written after the store was made unavailable, so that saving the token already goes through
    // the fallback and logs it.
    runTask(storage_->setToken(kToken));
    runTask(storage_->setUserProfile(QStringLiteral("1"), QStringLiteral("a@b.c")));
    // The flags are looked at on each request, so changing one takes effect with the next load.
    server_.setHandler([this](const RecordedRequest& r) {
      if (r.target == "/api/config/vless" && r.method == "GET") {
        // A string where a list is expected: the request succeeds, but the load fails on its
        // content.
        if (brokenConfig_) return jsonAnswer(200, {{"clients", "not a list"}});
        // No clients yet, so the app goes on to create one with the POST answered below, and that
        // answer brings the link with the id into play.
        return jsonAnswer(200, {{"clients", json::array()}});
      }
      if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", kLink.toStdString()}});
      if (r.target == "/api/subscription/current") {
        if (subscriptionDown_) {
          // The status stays 200 and only the body is not JSON, so the failure arises in reading
          // the answer and not from the status.
          testing::CannedResponse page = jsonAnswer(200, json::object());
          page.body = "<html>maintenance</html>";
          return page;
        }
        return jsonAnswer(200, {{"subscription", {{"plan", "30d"}, {"isActive", true}}}});
      }
      return jsonAnswer(404, json::object());
    });
  }
  void TearDown() override {
    stack_.reset();
    journalStack_.reset();
    // Gives work still queued by the destroyed pages time to finish before the messenger and the
    // environment are taken away.
    QTest::qWait(50);
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
    DiagnosticLog::setConsoleSink(nullptr);
    AuthScreenTest::TearDown();
  }

  QString console() {
    // Flushed before the lock is taken: the sink locks the same mutex to append its line, so
    // flushing while holding it could not finish.
    DiagnosticLog::flushConsole();
    std::lock_guard lock(mutex_);
    return console_;
  }
  bool logged(const QString& tail) { return console().contains(tail); }
  // Put together on each call, because the set of SOCKS credentials grows with the starts made so
  // far.
  QStringList secrets() const {
    QStringList all{kToken, kVlessId};
    for (const QString& s : socksSecrets_) all << s;
    return all;
  }
  void expectNoSecretIn(const char* where, const QString& text) const {
    for (const QString& secret : secrets()) {
      // Ignoring case also catches an id that was written in capitals.
      EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << where << " holds " << secret.toStdString();
    }
  }

  // Runs every path that writes a line, with the secrets around.
  void runEveryWriter() {
    auto* home = new HomeScreen(ThemeMode::light, {}, api(), storage_, QString::fromStdString(server_.baseUrl()));
    // A first delay of 10 ms lets the automatic reconnect happen within the wait below.
    home->setReconnectPolicy({{10ms}, 1min});
    stack_ = std::make_unique<NavigationStack>(home);
    stack_->resize(900, 720);
    stack_->show();
    // Session load: the link is fetched and stored, the subscription answer is a web page.
    QTRY_COMPARE_WITH_TIMEOUT(home->view(), HomeScreen::View::signedIn, 5000);
    // The first load met the web page in place of a subscription; this second one gets a proper
    // answer, so both the failure line and the plan line are written.
    subscriptionDown_ = false;
    runTask(home->_load());

    // Connect, lose the tunnel, reconnect by itself, disconnect.
    runTask(home->_connectVpn());
    ASSERT_TRUE(home->state().connected);
    // One answer saying that the tunnel is down, with a reason, is enough to report the loss. The
    // queue is empty again afterwards, so the new connection is not reported lost as well.
    statsAnswers_.push_back(EncodableMap{{"connected", false}, {"vpnErrorCode", "core_exited"},
                                         {"vpnErrorDetail", "xray exit=1"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("vpn.reconnect: connected")); }, 8000));
    runTask(home->_disconnectVpn());

    // A start the host refuses, one that cannot write its document, one that needs permission.
    startAnswer_ = EncodableMap{{"connected", false}, {"vpnErrorCode", "tun_interface_not_up"}};
    runTask(home->_connectVpn());
    const QString blocked = QDir(tempDir_.path()).filePath(QString::fromLatin1(VpnService::kXrayConfigFile));
    // A folder now stands where the configuration file belongs, and having content it cannot be
    // removed like a file either. The attempt fails before the host is asked to start, so it draws
    // no credentials that reach the host.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    runTask(home->_connectVpn());
    // Cleared away again, or the later start that has to succeed would fail on it too.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    preparation_ = "need_permission";
    runTask(home->_connectVpn());
    preparation_ = "ready";

    // A stop that no host answers.
    startAnswer_ = EncodableMap{{"connected", true}};
    runTask(home->_connectVpn());
    // With no messenger the stop request has nobody to answer it. The click starts the work
    // without waiting for it, hence the wait for the log line.
    VpnService::setMessenger(nullptr);
    click(home->findChild<DisconnectButton*>(QStringLiteral("dashboardDisconnect")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("vpn.disconnect: failed ")); }, 5000));
    VpnService::setMessenger(&messenger_);

    // The store refuses: clearing the key and signing out fail.
    secrets_->mode = testing::FakeSecretStore::Mode::refusing;
    // The settings page is looked up after its tab is selected, so that it is there to be found.
    home->_selectTab(2);
    auto* settings = home->findChild<SettingsScreen*>();
    ASSERT_NE(settings, nullptr);
    runTask(settings->_clearVpnKey());
    runTask(home->_logout());
    // Signing in may throw while the store refuses. The result does not matter here, only the line
    // about the failed cleanup, which is checked for at the end.
    try {
      runTask(completeSignIn(api(), storage_, kToken, json{{"token", kToken.toStdString()}}));
    } catch (const std::exception&) {
    }
    // From refusing back to unavailable, where the fallback file serves again and the remaining
    // steps can store and remove values.
    secrets_->mode = testing::FakeSecretStore::Mode::unavailable;

    // A load that fails on a malformed answer; a sign-out while the store is away; a load without a token.
    brokenConfig_ = true;
    // An empty stored link forces the load to ask the API; with a link in the store the malformed
    // answer might not be requested.
    runTask(storage_->setConfig(QString()));
    runTask(home->_load());
    runTask(home->_logout());
    // Signing out just before removed the token, which makes this the load without one.
    runTask(home->_load());

    // The support chat that the browser does not open.
    testing::RecordingOpener opener;
    // The opener reports failure, as if no browser could be started.
    opener.opens = false;
    auto support = std::make_unique<SupportScreen>(&opener);
    support->show();
    click(support->findChild<VeskGradientButton*>(QStringLiteral("supportTelegramButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("support.open: ")); }, 5000));
  }

  QTemporaryDir tempDir_;
  QTemporaryDir programDir_;
  QueuedMessenger messenger_;
  // Declared after messenger_, which it points to, so it is built later and destroyed earlier.
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::shared_ptr<testing::FakeSecretStore> secrets_ = std::make_shared<testing::FakeSecretStore>();
  std::string preparation_ = "ready";
  EncodableValue startAnswer_ = EncodableMap{{"connected", true}};
  std::deque<EncodableValue> statsAnswers_;
  // A set, so a user or password used twice would count once and make the final count too small.
  QSet<QString> socksSecrets_;
  bool subscriptionDown_ = true;
  bool brokenConfig_ = false;
  // Guards console_, which the sink appends to and console() reads.
  std::mutex mutex_;
  QString console_;
  std::unique_ptr<NavigationStack> journalStack_;
};

TEST_F(JournalSecretsTest, NoSecretReachesTheLogThePageTheClipboardOrTheFile) {
  runEveryWriter();
  // A failed ASSERT in runEveryWriter() returns from that function only; without this check the
  // test would go on with half the paths run.
  if (HasFatalFailure()) return;
  // The starts are the first connect, the automatic reconnect, the one the host refuses and the
  // one before the failing stop: 4 starts with 2 values each give 8. The attempts with the blocked
  // file and the missing permission do not get as far as startVpn.
  ASSERT_EQ(socksSecrets_.size(), 2 * 4) << "four Xray starts, each with its own user and password";
  const QString printed = console();
  // Finding no secret proves nothing about a line that was not written, so each writer must have
  // left its mark first.
  for (const char* writer : kWriters) EXPECT_TRUE(printed.contains(QString::fromUtf8(writer))) << writer;
  expectNoSecretIn("console", printed);
  expectNoSecretIn("log", DiagnosticLog::lines().join(u'\n'));

  // The core's log names them all; the page masks them.
  const QString coreLog = tempDir_.filePath(QStringLiteral("core.log"));
  {
    // The inner scope closes the file, so its content is on disk before the page reads it.
    QFile file(coreLog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The set has no fixed order, so the two values in a line need not belong together. That does
    // not matter, as each value is searched for separately.
    const QStringList socks = QStringList(socksSecrets_.begin(), socksSecrets_.end());
    file.write(QStringLiteral("ERROR outbound/vless[proxy]: user %1 rejected\r\n").arg(kVlessId).toUtf8());
    file.write(QStringLiteral("DEBUG config: %1\r\n").arg(kLink).toUtf8());
    file.write(QStringLiteral("DEBUG dial socks5://%1:%2@192.0.2.10:10808\r\n").arg(socks[0], socks[1]).toUtf8());
    file.write(QStringLiteral("DEBUG {\"user\": \"%1\", \"pass\": \"%2\"}\r\n").arg(socks[2], socks[3]).toUtf8());
    file.write(QStringLiteral("DEBUG header Authorization: Bearer %1\r\n").arg(kToken).toUtf8());
  }
  const QString saved = tempDir_.filePath(QStringLiteral("saved.txt"));
  auto* journal = new JournalScreen({coreLog, [&](QWidget*, const QString&) { return saved; }});
  journalStack_ = std::make_unique<NavigationStack>(new QWidget);
  journalStack_->push(journal);
  journal->setCoreLogShown(true);
  // Five lines have four line breaks between them. The page must mask the secrets within the
  // lines, not pass by dropping lines.
  ASSERT_EQ(journal->coreView()->toPlainText().count(u'\n'), 4);
  journal->copyAll();
  journal->saveToFile();

  // Shows that the page holds the run's log, so the searches below are not made on an empty view.
  EXPECT_TRUE(journal->journalView()->toPlainText().contains(QStringLiteral("vpn.reconnect: connected")));
  expectNoSecretIn("journal view", journal->journalView()->toPlainText());
  expectNoSecretIn("core view", journal->coreView()->toPlainText());
  expectNoSecretIn("clipboard", QGuiApplication::clipboard()->text());
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString written = QString::fromUtf8(file.readAll());
  // The word comes from the first line of the core log, which proves that the saved file includes
  // the core section and that only the id was taken out of it.
  EXPECT_TRUE(written.contains(QStringLiteral("rejected")));
  expectNoSecretIn("saved file", written);
}

}  // namespace
}  // namespace vesk
