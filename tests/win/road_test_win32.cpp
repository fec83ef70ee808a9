// The client walked end to end on Windows code under Wine: the host window loads data\app.dll through the
// engine as veskvpn_app.exe does, the tunnel channel is answered by the controller over the real Win32
// system layer (in this process, or, with VESKVPN_TUNNEL_ROAD=service, in the tunnel service over its
// pipe: tests/win/pipe_road_test.sh), the token goes to the real Credential Manager, and the development backend runs natively
// on 127.0.0.1 (scripts/test-windows starts it and names it in VESK_ROAD_BACKEND_URL and
// VESK_ROAD_SEED_FILE).
//
// Wine has no Wintun adapter and does not carry routes to the host, so no core can bring a tunnel up
// here: the fake sing-box in bin\ ends at once, which is the road this test walks to its message. The
// steps after the adapter (addresses, routes, counters, teardown) are walked on the simulated machine
// (tests/road, tests/e2e, tests/host/controller).
#include <windows.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <memory>
#include <optional>

#include "app/services/credential_manager_win32.h"
#include "host/controller/vpn_channel.h"
#include "host/host_window.h"
#include "host/project_description.h"
#include "tests/road/road_driver.h"

namespace vesk::testing {
namespace {

constexpr wchar_t kTokenKey[] = L"veskvpn_token";
constexpr char kTotpEmail[] = "totp@vesk.local";
const QString kSingBoxExited = QString::fromUtf8("sing-box сразу завершился");

QString environment(const char* name) { return qEnvironmentVariable(name); }

// RFC 6238 (HMAC-SHA1, 30-second steps, six digits) from a base32 secret, as an authenticator shows it.
QString totpCode(const QString& base32, qint64 unixSeconds) {
  static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray key;
  quint32 buffer = 0;
  int bits = 0;
  for (const QChar c : base32.toUpper()) {
    const auto value = alphabet.indexOf(char(c.unicode()));
    if (value < 0) continue;
    buffer = (buffer << 5) | quint32(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      key.append(char((buffer >> bits) & 0xff));
    }
  }
  char counter[8];
  qToBigEndian(quint64(unixSeconds / 30), counter);
  const QByteArray digest =
      QMessageAuthenticationCode::hash(QByteArray(counter, 8), key, QCryptographicHash::Sha1);
  const int offset = digest.back() & 0x0f;
  const quint32 binary = qFromBigEndian<quint32>(digest.constData() + offset) & 0x7fffffff;
  return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QChar(u'0'));
}

std::optional<std::string> storedToken() {
  credential_manager::Result result;
  auto value = credential_manager::Read(kTokenKey, result);
  EXPECT_TRUE(result.ok) << "Credential Manager error " << result.error;
  return value;
}

class WindowsRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RoadDriver::useRussianInterface();
    backendUrl_ = environment("VESK_ROAD_BACKEND_URL");
    ASSERT_TRUE(backendUrl_.startsWith(QStringLiteral("http://127.0.0.1:")))
        << "run through scripts/test-windows, which starts the development backend on loopback";
    QFile seed(environment("VESK_ROAD_SEED_FILE"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly)) << seed.fileName().toStdString();
    for (const auto entry : QJsonDocument::fromJson(seed.readAll()).object().value(QStringLiteral("accounts")).toArray()) {
      const QJsonObject account = entry.toObject();
      if (account.value(QStringLiteral("email")).toString() != QLatin1String(kTotpEmail)) continue;
      password_ = account.value(QStringLiteral("password")).toString();
      totpSecret_ = account.value(QStringLiteral("totpSecret")).toString();
    }
    ASSERT_FALSE(password_.isEmpty());
    ASSERT_FALSE(totpSecret_.isEmpty());
    // The prefix is shared by every test program: no token of an earlier run.
    ASSERT_TRUE(credential_manager::Remove(kTokenKey).ok);
    // The fake core reads these from beside itself: on the service's road its parent is the service,
    // whose environment no test sets.
    ASSERT_TRUE(records_.isValid());
    recordPath_ = records_.filePath(QStringLiteral("sing-box.txt"));
    settingsPath_ = QCoreApplication::applicationDirPath() + QStringLiteral("/bin/fake-core.settings");
    QFile settings(settingsPath_);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("VESK_FAKE_RECORD=" + QDir::toNativeSeparators(recordPath_).toUtf8() + "\nVESK_FAKE_MODE=exit:3\n");
  }

  void TearDown() override {
    window_.reset();
    QFile::remove(settingsPath_);
    credential_manager::Remove(kTokenKey);
  }

  // The host window exactly as veskvpn_app.exe creates it, with the browser replaced by a record.
  void startClient() {
    const QString programDir = QCoreApplication::applicationDirPath();
    window_ = std::make_unique<host::HostWindow>(
        host::ProjectDescription::fromProgramDirectory(programDir, {QStringLiteral("--api-url=") + backendUrl_}),
        [this](const QUrl& url) {
          opened_ << url.toString();
          return true;
        });
    ASSERT_TRUE(window_->create(QStringLiteral("VeskVPN"), QPoint(10, 10), QSize(1280, 720)))
        << window_->errorString().toStdString();
    ASSERT_TRUE(RoadDriver::waitFor([&] { return window_->isVisible(); })) << "no first frame";
    QApplication::setActiveWindow(window_.get());
    driver_ = std::make_unique<RoadDriver>(window_.get(), programDir + QStringLiteral("/shots/WindowsRoad"));
  }

  QString backendUrl_;
  QString password_;
  QString totpSecret_;
  QTemporaryDir records_;
  QString recordPath_;
  QString settingsPath_;
  QStringList opened_;
  std::unique_ptr<host::HostWindow> window_;
  std::unique_ptr<RoadDriver> driver_;
};

TEST_F(WindowsRoadTest, SignInWithACodeACoreThatEndsAtOnceAndSignOut) {
  startClient();
  RoadDriver& d = *driver_;
  d.shown(QStringLiteral("homeLanding"));
  d.shot(QStringLiteral("landing"));

  // The seeded account with an authenticator code.
  d.click(QStringLiteral("homeLogin"));
  d.type(QStringLiteral("loginEmail"), QString::fromLatin1(kTotpEmail));
  d.type(QStringLiteral("loginPassword"), password_);
  d.click(QStringLiteral("loginSubmit"));
  d.shown(QStringLiteral("loginCode"));
  d.type(QStringLiteral("loginCode"), totpCode(totpSecret_, QDateTime::currentSecsSinceEpoch()));
  d.click(QStringLiteral("loginSubmit"));
  d.shown(QStringLiteral("dashboardConnect"), 30000);
  d.showsText(QStringLiteral("Готово к подключению"));
  d.shot(QStringLiteral("dashboard"));

  // The session lives in the Credential Manager, not in the settings file.
  const std::optional<std::string> token = storedToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_GE(token->size(), 20u);

  // Connect: the real controller starts bin\sing-box.exe, which ends at once with code 3.
  d.click(QStringLiteral("dashboardConnect"));
  QWidget* error = d.shown(QStringLiteral("dashboardError"), 60000);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(RoadDriver::waitFor([&] {
    const QString shown = d.texts(error).join(u' ');
    return shown.contains(kSingBoxExited) && shown.contains(QStringLiteral("(exit=3)"));
  })) << d.texts(error).join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(d.textOf(QStringLiteral("dashboardStatus")), QStringLiteral("Выкл."));
  d.shot(QStringLiteral("core_exited"));

  // The core was started from bin\ beside the program with the configuration the app wrote, and nothing
  // of the attempt is left: no core of ours, no network journal to replay.
  QFile record(recordPath_);
  ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "the fake sing-box never ran";
  const QString expectedCore =
      QStringLiteral("cmd=\"") + QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
      QStringLiteral("\\bin\\sing-box.exe\" run -c \"");
  const QString recorded = QString::fromUtf8(record.readAll());
  EXPECT_TRUE(recorded.startsWith(expectedCore)) << expectedCore.toStdString();
  // On the service's road the core is the service's child, on the in-process road this program's.
  const bool serviceRoad = environment("VESKVPN_TUNNEL_ROAD") == QLatin1String("service");
  const bool ourChild = recorded.contains(QStringLiteral("\nparent=%1\n").arg(GetCurrentProcessId()));
  EXPECT_EQ(ourChild, !serviceRoad) << recorded.toStdString();
  EXPECT_TRUE(controller::ProcessControllerState().IsIdle());
  // The journal lives in the controller's protected folder under ProgramData, and nothing is left to replay.
  const QString controllerFolder = environment("ProgramData") + QStringLiteral("/VeskVPN");
  EXPECT_TRUE(QDir(controllerFolder).exists()) << "no controller folder";
  QDirIterator journals(controllerFolder, {QStringLiteral("network-journal.txt")}, QDir::Files, QDirIterator::Subdirectories);
  EXPECT_FALSE(journals.hasNext()) << journals.next().toStdString();

  // Sign-out removes the session from the Credential Manager.
  ASSERT_TRUE(d.clickText(QStringLiteral("Настройки")));
  d.click(QStringLiteral("settingsLogout"));
  d.click(QStringLiteral("settingsLogoutConfirm"));
  d.shown(QStringLiteral("homeLanding"));
  d.shot(QStringLiteral("signed_out"));
  EXPECT_TRUE(RoadDriver::waitFor([] { return !storedToken().has_value(); })) << "the token is still stored";
}

}  // namespace
}  // namespace vesk::testing
