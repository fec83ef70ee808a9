// The road on Linux with real bytes: the application library loaded through the engine, the development
// backend with its loopback VLESS server (v2ray, ws + TLS, its outgoing traffic from 127.0.0.2), the host's
// Linux controller starting a real core in proxy mode, the desktop's proxy setting in GNOME's store (the
// real gsettings on a private key file), and curl as the program that uses the proxy. Runs inside a network
// namespace with only loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <signal.h>

#include <memory>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/linux/desktop_proxy.h"
#include "app/screens/proxy_address_panel.h"
#include "host/linux/proxy_controller.h"
#include "tests/road/private_home.h"
#include "tests/road/road_driver.h"
#include "tests/tools/dev_backend_process.h"

namespace vesk::testing {
namespace {

constexpr char kVpnChannel[] = "vev.evizuze.rir/vpn";
constexpr char kLinkOpenerChannel[] = "vesk/link_opener";
constexpr char kProxySchema[] = "org.gnome.system.proxy";

struct CommandResult {
  int exitCode = -1;
  QByteArray output;
};

// A separate program, as any program of the user would be; its own output and exit code.
CommandResult run(const QString& program, const QStringList& arguments, int limitMs = 20000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(limitMs)) {
    process.kill();
    process.waitForFinished();
    return {-1, process.readAll()};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

class LinuxProxyRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = qEnvironmentVariable("VESK_ROAD_CORE", QStandardPaths::findExecutable(QStringLiteral("v2ray")));
    if (core_.isEmpty()) GTEST_SKIP() << "no v2ray to carry the bytes";
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) GTEST_SKIP() << "no curl";
    ASSERT_TRUE(home_.isValid());
    // Settings, secrets, documents and the desktop's proxy setting (gsettings' key file) all live in a
    // private home.
    usePrivateHome(home_);
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("VESK_PROXY_CORE", core_.toUtf8());
    // What the user had before: it must come back exactly.
    gsettings({QStringLiteral("set"), kProxySchema, QStringLiteral("ignore-hosts"), QStringLiteral("['intranet.example']")});
    userValues_ = proxyValues();
  }

  void TearDown() override {
    QTest::qWait(100);
    window_.reset();
    engine_.reset();
    controller_.reset();
    backend_.reset();
  }

  static CommandResult gsettings(const QStringList& arguments) {
    return run(QStringLiteral("gsettings"), arguments);
  }
  // Every key of the proxy schema and its sub-schemas, as text.
  static QByteArray proxyValues() {
    QByteArray all;
    for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                               "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
      all += gsettings({QStringLiteral("list-recursively"), QLatin1String(schema)}).output;
    }
    return all;
  }
  static QString httpProxyPort() {
    return QString::fromUtf8(gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"),
                                        QStringLiteral("port")})
                                 .output)
        .trimmed();
  }

  void startBackend(QStringList options) {
    options << QStringLiteral("--seed");
    if (options.contains(QStringLiteral("--vless-server"))) {
      const QString cert = home_.filePath(QStringLiteral("vless-server.pem"));
      options << QStringLiteral("--vless-cert-out") << cert;
      // Development trusts the server's test certificate through the core's environment only.
      qputenv("SSL_CERT_FILE", cert.toUtf8());
    }
    backend_ = std::make_unique<DevBackendProcess>(options);
  }

  // The engine as veskvpn_app creates it on Linux: the tunnel channel answered by the host's controller.
  void startClient() {
    linux_host::ProxyControllerOptions options;
    options.environment = QProcessEnvironment::systemEnvironment();
    controller_ = std::make_unique<linux_host::ProxyController>(
        linux_host::MakeDesktopProxy(home_.filePath(QStringLiteral("desktop-proxy.journal"))), options);
    engine_ = std::make_unique<Engine>();
    vpn_ = std::make_unique<MethodChannel>(engine_->messenger(), kVpnChannel);
    vpn_->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      vpnCalls_.push_back(call.methodName());
      controller_->handleCall(call, std::move(result));
    });
    links_ = std::make_unique<MethodChannel>(engine_->messenger(), kLinkOpenerChannel);
    links_->setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(EncodableValue(true)); });
    const QString library = Engine::applicationLibraryPath(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(engine_->run(library, {QStringLiteral("--api-url=") + backend_->baseUrl()}))
        << engine_->errorString().toStdString();
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(engine_->view());
    window_->resize(1280, 760);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    driver_ = std::make_unique<RoadDriver>(window_.get(), QStringLiteral(VESK_ROAD_SHOTS "/") + name);
  }

  void signIn() {
    RoadDriver& d = *driver_;
    d.shown(QStringLiteral("homeLanding"));
    d.click(QStringLiteral("homeLogin"));
    d.type(QStringLiteral("loginEmail"), QStringLiteral("demo@vesk.local"));
    d.type(QStringLiteral("loginPassword"), QString::fromStdString(backend_->password("demo@vesk.local")));
    d.click(QStringLiteral("loginSubmit"));
    d.shown(QStringLiteral("dashboardConnect"));
  }

  // curl through the proxy at 127.0.0.1:`port`, headers included.
  CommandResult fetchThrough(const QString& port, const QString& path) const {
    return run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                                        QStringLiteral("10"), QStringLiteral("-x"),
                                        QStringLiteral("http://127.0.0.1:") + port, backend_->baseUrl() + path});
  }

  QString core_;
  QTemporaryDir home_;
  QByteArray userValues_;
  std::unique_ptr<DevBackendProcess> backend_;
  std::unique_ptr<linux_host::ProxyController> controller_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<MethodChannel> vpn_;
  std::unique_ptr<MethodChannel> links_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<RoadDriver> driver_;
  std::vector<std::string> vpnCalls_;
};

TEST_F(LinuxProxyRoadTest, ConnectCarriesAPageOnlyTheVpnServerCanFetchAndDisconnectPutsEverythingBack) {
  startBackend({QStringLiteral("--vless-server")});
  startClient();
  RoadDriver& d = *driver_;
  signIn();
  d.shot(QStringLiteral("ready"));

  d.click(QStringLiteral("dashboardConnect"));
  ASSERT_TRUE(d.showsText(QStringLiteral("В сети"), 30000)) << d.texts().join(QStringLiteral(" | ")).toStdString();
  d.showsText(QString::fromUtf8(ProxyAddressPanel::kDesktopChanged));
  const qint64 corePid = controller_->corePid();
  ASSERT_GT(corePid, 0);

  // The desktop's setting points at the core; the page that answers only the VPN server's address arrives.
  const QString port = httpProxyPort();
  ASSERT_NE(port, QStringLiteral("0"));
  EXPECT_EQ(gsettings({QStringLiteral("get"), kProxySchema, QStringLiteral("mode")}).output.trimmed(), "'manual'");
  EXPECT_TRUE(d.textOf(QStringLiteral("dashboardProxyAddress")).contains(QStringLiteral("127.0.0.1:") + port))
      << d.textOf(QStringLiteral("dashboardProxyAddress")).toStdString();
  const CommandResult page = fetchThrough(port, QStringLiteral("/vpn-only"));
  EXPECT_EQ(page.exitCode, 0) << page.output.toStdString();
  EXPECT_TRUE(page.output.contains("X-Vesk-Seen-From: 127.0.0.2")) << page.output.toStdString();
  const CommandResult check = fetchThrough(port, QStringLiteral("/vpn-check"));
  EXPECT_TRUE(check.output.contains(QByteArrayLiteral("через VPN-сервер (127.0.0.2)"))) << check.output.toStdString();
  // The same page asked directly is refused: only the server's road reaches it.
  const CommandResult direct = run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"),
                                                            QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                                            QStringLiteral("%{http_code}"), backend_->baseUrl() + QStringLiteral("/vpn-only")});
  EXPECT_EQ(direct.output, "403");

  // The core's own counters reach the dashboard.
  EXPECT_TRUE(RoadDriver::waitFor([&] {
    const QString received = d.textOf(QStringLiteral("dashboardReceivedPackets"));
    return !received.isEmpty() && received != QStringLiteral("0 Б") && received != QStringLiteral("—");
  })) << d.textOf(QStringLiteral("dashboardReceivedPackets")).toStdString();
  d.shot(QStringLiteral("connected"));

  // Disconnect: no core, no proxy, the user's setting as it was.
  d.click(QStringLiteral("dashboardDisconnect"));
  ASSERT_TRUE(d.showsText(QStringLiteral("Выкл.")));
  d.shown(QStringLiteral("dashboardConnect"));
  d.shot(QStringLiteral("disconnected"));
  EXPECT_EQ(controller_->corePid(), 0);
  EXPECT_TRUE(RoadDriver::waitFor([&] { return ::kill(pid_t(corePid), 0) != 0; }, 5000)) << "the core still runs";
  EXPECT_NE(fetchThrough(port, QStringLiteral("/vpn-only")).exitCode, 0);
  EXPECT_EQ(proxyValues(), userValues_);
  EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "startVpn"), 1);
}

// Debian's v2ray would read a REALITY link, accept it, and send the VLESS id and the payload in the clear:
// the start is refused before anything runs, with a message that says what is needed.
TEST_F(LinuxProxyRoadTest, ARealityLinkIsNeverStartedWithACoreThatCannotCarryIt) {
  startBackend({});  // the backend's default links are REALITY links
  startClient();
  RoadDriver& d = *driver_;
  signIn();
  d.click(QStringLiteral("dashboardConnect"));
  ASSERT_TRUE(d.showsText(QString::fromUtf8("Ядро v2ray не может передать это подключение: оно не поддерживает "
                                            "REALITY. Нужно ядро Xray или sing-box."),
                          20000))
      << d.texts().join(QStringLiteral(" | ")).toStdString();
  d.shot(QStringLiteral("refused"));
  EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "getProxyCore"), 1);
  EXPECT_EQ(std::count(vpnCalls_.begin(), vpnCalls_.end(), "startVpn"), 0);
  EXPECT_EQ(controller_->corePid(), 0);
  EXPECT_EQ(proxyValues(), userValues_);
}

}  // namespace
}  // namespace vesk::testing
