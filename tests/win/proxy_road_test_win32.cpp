// The proxy-mode road on Windows code under Wine with real bytes: the host window loads data\app.dll through
// the engine, the user chooses "Системный прокси" in the settings, signs in and connects; the controller
// starts bin\xray.exe (the test stand-in, a real v2ray VLESS client) with the app's document, and points
// WinINet in Wine's registry at it. The development backend's VLESS server runs natively on Linux (plain
// ws: the Windows core cannot be told to trust a test certificate, and verification is never turned off).
// Whether bytes cross the tunnel is judged from Linux: curl through the proxy port gets a page that answers
// only to the server's outgoing address 127.0.0.2.
//
// Run by tests/win/proxy_road_test.sh, inside a network namespace with only loopback and with a Wine
// prefix and wineserver of its own there; it starts the backends and answers the requests this program
// leaves in VESK_ROAD_HOST_DIR (curl runs on the Linux side of the namespace).
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/services/credential_manager_win32.h"
#include "host/controller/protected_folder.h"
#include "host/controller/system_proxy.h"
#include "host/controller/vpn_channel.h"
#include "host/host_window.h"
#include "host/project_description.h"
#include "tests/road/road_driver.h"

namespace vesk::testing {
namespace {

constexpr wchar_t kTokenKey[] = L"veskvpn_token";
constexpr char kDemoEmail[] = "demo@vesk.local";
const std::wstring kUsersServer = L"corp:3128";
const std::wstring kUsersOverride = L"intranet;<local>";

QString environment(const char* name) { return qEnvironmentVariable(name); }

// Where the controller journals a start before it changes anything (created by the first journal).
// The in-process controller's protected folder, where a start writes its journal and the core's document.
QDir journalFolder() {
  const std::wstring folder = controller::InProcessControllerFolder(controller::ProcessSystemApi());
  EXPECT_FALSE(folder.empty());
  return QDir(QString::fromStdWString(folder));
}

// What the user had before: the stop must put exactly this back.
struct ProxyValues {
  DWORD enable = 0;
  std::wstring server;
  std::wstring override;
  bool operator==(const ProxyValues&) const = default;
};

std::wstring readText(HKEY key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof(buffer);
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"<absent>";
  return buffer;
}

ProxyValues readProxyValues() {
  HKEY key = nullptr;
  ProxyValues values;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, controller::kInternetSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    values.server = L"<no key>";
    return values;
  }
  DWORD size = sizeof(values.enable);
  if (::RegGetValueW(key, nullptr, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &values.enable, &size) != ERROR_SUCCESS)
    values.enable = 99;
  values.server = readText(key, L"ProxyServer");
  values.override = readText(key, L"ProxyOverride");
  ::RegCloseKey(key);
  return values;
}

std::string show(const ProxyValues& v) {
  return "ProxyEnable=" + std::to_string(v.enable) + " ProxyServer=" + QString::fromStdWString(v.server).toStdString() +
         " ProxyOverride=" + QString::fromStdWString(v.override).toStdString();
}

void writeUsersValues() {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, controller::kInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  ::RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off));
  for (const auto& [name, value] : {std::pair{L"ProxyServer", kUsersServer}, std::pair{L"ProxyOverride", kUsersOverride}}) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
}

// Processes named xray.exe in this prefix (the wineserver's whole process list).
int xrayProcesses() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, L"xray.exe") == 0) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

struct LinuxAnswer {
  QString text;      // curl's output, headers included
  int curlExit = -1;
};

class WindowsProxyRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RoadDriver::useRussianInterface();
    hostDir_ = environment("VESK_ROAD_HOST_DIR");
    ASSERT_FALSE(hostDir_.isEmpty()) << "run through tests/win/proxy_road_test.sh";
    ASSERT_TRUE(credential_manager::Remove(kTokenKey).ok);
    writeUsersValues();
    usersValues_ = readProxyValues();
    ASSERT_EQ(usersValues_.server, kUsersServer);
  }

  void TearDown() override {
    window_.reset();
    credential_manager::Remove(kTokenKey);
  }

  // The host window as veskvpn_app.exe creates it, talking to the backend named by `backendVariable`.
  void startClient(const char* backendVariable) {
    const QString backendUrl = environment(backendVariable);
    ASSERT_TRUE(backendUrl.startsWith(QStringLiteral("http://127.0.0.1:"))) << backendVariable;
    const QString programDir = QCoreApplication::applicationDirPath();
    window_ = std::make_unique<host::HostWindow>(
        host::ProjectDescription::fromProgramDirectory(programDir, {QStringLiteral("--api-url=") + backendUrl}),
        [](const QUrl&) { return true; });
    ASSERT_TRUE(window_->create(QStringLiteral("VeskVPN"), QPoint(10, 10), QSize(1280, 720)))
        << window_->errorString().toStdString();
    ASSERT_TRUE(RoadDriver::waitFor([&] { return window_->isVisible(); })) << "no first frame";
    QApplication::setActiveWindow(window_.get());
    const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    driver_ = std::make_unique<RoadDriver>(window_.get(), programDir + QStringLiteral("/shots/") + name);
  }

  // "Системный прокси" in the settings, as a person chooses it: the right half of the mode selector.
  void chooseProxyMode() {
    RoadDriver& d = *driver_;
    ASSERT_TRUE(d.clickText(QStringLiteral("Настройки")));
    QWidget* selector = d.shown(QStringLiteral("settingsConnectionModeSelector"));
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(RoadDriver::waitFor([&] { return selector->isEnabled(); })) << "the host offers one mode";
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, QPoint(selector->width() * 3 / 4, selector->height() / 2));
    ASSERT_TRUE(d.showsText(QString::fromUtf8("Через VPN идут программы, которые следуют системным настройкам "
                                              "прокси; права администратора не нужны.")));
    d.shot(QStringLiteral("proxy_mode_chosen"));
    ASSERT_TRUE(d.clickText(QStringLiteral("Главная")));
  }

  void signIn(const QString& seedVariable) {
    QFile seed(environment(seedVariable.toLatin1().constData()));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly)) << seed.fileName().toStdString();
    QString password;
    for (const auto entry : QJsonDocument::fromJson(seed.readAll()).object().value(QStringLiteral("accounts")).toArray()) {
      const QJsonObject account = entry.toObject();
      if (account.value(QStringLiteral("email")).toString() == QLatin1String(kDemoEmail))
        password = account.value(QStringLiteral("password")).toString();
    }
    ASSERT_FALSE(password.isEmpty());
    RoadDriver& d = *driver_;
    d.shown(QStringLiteral("homeLanding"));
    d.click(QStringLiteral("homeLogin"));
    d.type(QStringLiteral("loginEmail"), QString::fromLatin1(kDemoEmail));
    d.type(QStringLiteral("loginPassword"), password);
    d.click(QStringLiteral("loginSubmit"));
    d.shown(QStringLiteral("dashboardConnect"), 30000);
  }

  // The driver script on the Linux side runs curl for us: "proxy PORT PATH" through 127.0.0.1:PORT, or
  // "direct - PATH"; PATH on the backend with the VLESS server.
  LinuxAnswer askLinux(const QString& kind, const QString& port, const QString& path) {
    const QString base = hostDir_ + QStringLiteral("/ask-%1").arg(++asked_);
    {
      QFile request(base + QStringLiteral(".tmp"));
      EXPECT_TRUE(request.open(QIODevice::WriteOnly));
      request.write((kind + u' ' + port + u' ' + path + u'\n').toUtf8());
    }
    EXPECT_TRUE(QFile::rename(base + QStringLiteral(".tmp"), base + QStringLiteral(".request")));
    QFile answer(base + QStringLiteral(".answer"));
    if (!RoadDriver::waitFor([&] { return answer.exists(); }, 30000)) return {QStringLiteral("no answer"), -1};
    EXPECT_TRUE(answer.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(answer.readAll());
    const auto exit = QRegularExpression(QStringLiteral("curl-exit=(\\d+)\\s*$")).match(text);
    return {text, exit.hasMatch() ? exit.captured(1).toInt() : -1};
  }

  // From the click to "В сети" with the proxy address shown; the address's port.
  QString connect(qint64* elapsedMs) {
    RoadDriver& d = *driver_;
    QWidget* button = d.shown(QStringLiteral("dashboardConnect"));
    if (!button) return {};
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    QString address;
    const bool connected = RoadDriver::waitFor(
        [&] {
          if (!d.isShown(QStringLiteral("dashboardProxyAddress"))) return false;
          address = d.textOf(QStringLiteral("dashboardProxyAddress"));
          return d.texts().contains(QStringLiteral("В сети"));
        },
        60000);
    *elapsedMs = timer.elapsed();
    EXPECT_TRUE(connected) << d.texts().join(QStringLiteral(" | ")).toStdString();
    const auto port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(address);
    EXPECT_TRUE(port.hasMatch()) << address.toStdString();
    return port.captured(1);
  }

  void disconnect() {
    RoadDriver& d = *driver_;
    d.click(QStringLiteral("dashboardDisconnect"));
    EXPECT_TRUE(d.showsText(QStringLiteral("Выкл."), 30000)) << d.texts().join(QStringLiteral(" | ")).toStdString();
    d.shown(QStringLiteral("dashboardConnect"));
  }

  QString hostDir_;
  int asked_ = 0;
  ProxyValues usersValues_;
  std::unique_ptr<host::HostWindow> window_;
  std::unique_ptr<RoadDriver> driver_;
};

TEST_F(WindowsProxyRoadTest, ConnectCarriesAPageOnlyTheVpnServerCanFetchAndDisconnectPutsEverythingBack) {
  startClient("VESK_ROAD_BACKEND_URL");
  RoadDriver& d = *driver_;
  signIn(QStringLiteral("VESK_ROAD_SEED_FILE"));
  chooseProxyMode();
  d.shown(QStringLiteral("dashboardConnect"));

  std::vector<qint64> times(1);
  const QString port = connect(&times[0]);
  ASSERT_FALSE(port.isEmpty());
  d.shot(QStringLiteral("connected"));

  // WinINet in Wine's registry points at the core; the user's own exceptions are kept after ours.
  const ProxyValues connected = readProxyValues();
  EXPECT_EQ(connected.enable, 1u) << show(connected);
  EXPECT_EQ(connected.server, L"127.0.0.1:" + port.toStdWString()) << show(connected);
  EXPECT_EQ(connected.override, std::wstring(controller::kProxyBypassList) + L";" + kUsersOverride) << show(connected);
  EXPECT_EQ(xrayProcesses(), 1);

  // From Linux, through the port the dashboard shows: only the VPN server's road reaches the page.
  const LinuxAnswer page = askLinux(QStringLiteral("proxy"), port, QStringLiteral("/vpn-only"));
  EXPECT_EQ(page.curlExit, 0) << page.text.toStdString();
  EXPECT_TRUE(page.text.contains(QStringLiteral("X-Vesk-Seen-From: 127.0.0.2"))) << page.text.toStdString();
  const LinuxAnswer check = askLinux(QStringLiteral("proxy"), port, QStringLiteral("/vpn-check"));
  EXPECT_TRUE(check.text.contains(QStringLiteral("через VPN-сервер (127.0.0.2)"))) << check.text.toStdString();
  const LinuxAnswer direct = askLinux(QStringLiteral("direct"), QStringLiteral("-"), QStringLiteral("/vpn-only"));
  EXPECT_TRUE(direct.text.startsWith(QStringLiteral("HTTP/1.1 403"))) << direct.text.toStdString();

  EXPECT_TRUE(journalFolder().exists(QStringLiteral("network-journal.txt"))) << "the start journaled nothing";

  // Disconnect: the port closes, the user's values are back, no core is left, nothing to replay.
  disconnect();
  d.shot(QStringLiteral("disconnected"));
  EXPECT_TRUE(controller::ProcessControllerState().IsIdle());
  EXPECT_FALSE(journalFolder().exists(QStringLiteral("network-journal.txt")));
  EXPECT_TRUE(RoadDriver::waitFor([] { return xrayProcesses() == 0; }, 10000)) << "xray.exe still runs";
  const LinuxAnswer after = askLinux(QStringLiteral("proxy"), port, QStringLiteral("/vpn-only"));
  EXPECT_NE(after.curlExit, 0) << after.text.toStdString();
  EXPECT_FALSE(after.text.contains(QStringLiteral("X-Vesk-Seen-From"))) << after.text.toStdString();
  const ProxyValues restored = readProxyValues();
  EXPECT_TRUE(restored == usersValues_) << show(restored) << " instead of " << show(usersValues_);

  // More connects for the figures (VESK_ROAD_CONNECTS in all); each must reach "В сети" and come back.
  const int runs = std::max(1, environment("VESK_ROAD_CONNECTS").toInt());
  for (int run = 1; run < runs && !HasFailure(); ++run) {
    times.push_back(0);
    EXPECT_FALSE(connect(&times.back()).isEmpty());
    disconnect();
    EXPECT_TRUE(RoadDriver::waitFor([] { return xrayProcesses() == 0; }, 10000));
  }
  QStringList figures;
  for (const qint64 t : times) figures << QString::number(t);
  std::vector<qint64> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const qint64 median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                          : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("proxy-mode connect under Wine, click to \"В сети\": %s ms; median %lld ms of %zu\n",
              figures.join(QStringLiteral(", ")).toUtf8().constData(), static_cast<long long>(median), times.size());
  std::fflush(stdout);
}

// The stand-in (v2ray) would read a REALITY link, accept it and send the id and the payload in the clear:
// the app refuses before anything starts.
TEST_F(WindowsProxyRoadTest, ARealityLinkIsNeverStartedWithACoreThatCannotCarryIt) {
  // A start journals and writes its document before the core runs: either would tell of a start.
  const QStringList traces{QStringLiteral("network-journal.txt"), QStringLiteral("core-*.json")};
  ASSERT_TRUE(journalFolder().entryList(traces, QDir::Files).isEmpty()) << "an earlier start left its traces";
  startClient("VESK_ROAD_REALITY_BACKEND_URL");
  RoadDriver& d = *driver_;
  signIn(QStringLiteral("VESK_ROAD_REALITY_SEED_FILE"));
  chooseProxyMode();
  d.click(QStringLiteral("dashboardConnect"));
  EXPECT_TRUE(d.showsText(QString::fromUtf8("Ядро v2ray не может передать это подключение: оно не поддерживает "
                                            "REALITY. Нужно ядро Xray или sing-box."),
                          30000))
      << d.texts().join(QStringLiteral(" | ")).toStdString();
  d.shot(QStringLiteral("refused"));
  EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("Выкл."));
  EXPECT_TRUE(controller::ProcessControllerState().IsIdle());
  EXPECT_TRUE(journalFolder().entryList(traces, QDir::Files).isEmpty()) << "a start was journaled";
  // Only `xray.exe version` ran, and it has ended.
  EXPECT_TRUE(RoadDriver::waitFor([] { return xrayProcesses() == 0; }, 5000));
  const ProxyValues after = readProxyValues();
  EXPECT_TRUE(after == usersValues_) << show(after);
}

}  // namespace
}  // namespace vesk::testing
