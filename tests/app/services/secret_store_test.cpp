#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/services/diagnostic_log.h"
#include "app/services/secret_store_file.h"
#include "app/services/secret_store_keychain.h"
#include "app/services/secret_store_with_fallback.h"
#include "tests/app/services/fake_secret_store.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::FakeSecretStore;
using testing::runTask;

mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
  return info.st_mode & 0777;
}

TEST(SecretStoreFileTest, OwnerOnlyRoundTrip) {
  QTemporaryDir dir;
  SecretStoreFile store(dir.filePath("secrets"));
  EXPECT_EQ(runTask(store.read("veskvpn_token")), std::nullopt);
  runTask(store.write("veskvpn_token", QString::fromUtf8("первый")));
  runTask(store.write("veskvpn_token", QString::fromUtf8("второй")));
  EXPECT_EQ(runTask(store.read("veskvpn_token")), QString::fromUtf8("второй"));
  EXPECT_EQ(modeOf(store.pathFor("veskvpn_token")), 0600u);
  EXPECT_EQ(modeOf(dir.filePath("secrets")), 0700u);
  runTask(store.remove("veskvpn_token"));
  runTask(store.remove("veskvpn_token"));  // absent: not an error
  EXPECT_EQ(runTask(store.read("veskvpn_token")), std::nullopt);
}

TEST(SecretStoreFileTest, RefusesKeysThatLeaveTheFolder) {
  QTemporaryDir dir;
  SecretStoreFile store(dir.filePath("secrets"));
  for (const char* key : {"../escape", "a/b", "", "UPPER"}) {
    EXPECT_THROW(runTask(store.write(QString::fromLatin1(key), "v")), AppError) << key;
  }
}

class SecretStoreWithFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiagnosticLog::setConsoleSink([](const QByteArray&) {});
  }
  void TearDown() override { DiagnosticLog::setConsoleSink(nullptr); }

  QStringList logSince(int revision) const {
    const QStringList lines = DiagnosticLog::lines();
    return lines.mid(lines.size() - (DiagnosticLog::revision() - revision));
  }

  QTemporaryDir dir_;
  std::shared_ptr<FakeSecretStore> primary_ = std::make_shared<FakeSecretStore>();
  std::shared_ptr<SecretStoreFile> file_ = std::make_shared<SecretStoreFile>(dir_.filePath("secrets"));
  SecretStoreWithFallback store_{primary_, file_};
};

TEST_F(SecretStoreWithFallbackTest, UnreachableStoreFallsBackToFileWithOneLine) {
  primary_->mode = FakeSecretStore::Mode::unavailable;
  const int before = DiagnosticLog::revision();
  runTask(store_.write("veskvpn_token", "s3cr3t-token"));
  const QStringList lines = logSince(before);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("veskvpn_token"));
  EXPECT_FALSE(lines[0].contains("s3cr3t-token"));
  EXPECT_EQ(runTask(file_->read("veskvpn_token")), QString("s3cr3t-token"));
  EXPECT_EQ(runTask(store_.read("veskvpn_token")), QString("s3cr3t-token"));

  // Back online: the credential store is read first; the file still serves what only it holds.
  primary_->mode = FakeSecretStore::Mode::working;
  EXPECT_EQ(runTask(store_.read("veskvpn_token")), QString("s3cr3t-token"));
  primary_->values.insert("veskvpn_token", "newer");
  EXPECT_EQ(runTask(store_.read("veskvpn_token")), QString("newer"));
}

TEST_F(SecretStoreWithFallbackTest, WriteToReachableStoreDropsTheStaleFile) {
  runTask(file_->write("veskvpn_config", "old"));
  runTask(store_.write("veskvpn_config", "new"));
  EXPECT_EQ(primary_->values.value("veskvpn_config"), "new");
  EXPECT_EQ(runTask(file_->read("veskvpn_config")), std::nullopt);
  primary_->mode = FakeSecretStore::Mode::unavailable;
  EXPECT_EQ(runTask(store_.read("veskvpn_config")), std::nullopt);  // the old value does not come back
}

TEST_F(SecretStoreWithFallbackTest, RemoveClearsBoth) {
  primary_->values.insert("veskvpn_token", "a");
  runTask(file_->write("veskvpn_token", "b"));
  runTask(store_.remove("veskvpn_token"));
  EXPECT_FALSE(primary_->values.contains("veskvpn_token"));
  EXPECT_EQ(runTask(file_->read("veskvpn_token")), std::nullopt);

  runTask(file_->write("veskvpn_token", "c"));
  primary_->mode = FakeSecretStore::Mode::unavailable;
  runTask(store_.remove("veskvpn_token"));
  EXPECT_EQ(runTask(file_->read("veskvpn_token")), std::nullopt);
}

// A sign-out while the credential store is away: its old token must come back neither on its own nor over
// a newer sign-in kept in the file, also after a restart.
TEST_F(SecretStoreWithFallbackTest, RemovalThatMissesTheCredentialStoreHidesItsValueUntilDone) {
  primary_->values.insert("veskvpn_token", "old");
  primary_->mode = FakeSecretStore::Mode::unavailable;
  const int before = DiagnosticLog::revision();
  runTask(store_.remove("veskvpn_token"));
  const QStringList lines = logSince(before);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("removal of veskvpn_token pending"));
  EXPECT_FALSE(lines[0].contains("old"));

  // The next start, the credential store still away, and a new sign-in.
  SecretStoreWithFallback restarted(primary_, file_);
  EXPECT_EQ(runTask(restarted.read("veskvpn_token")), std::nullopt);
  runTask(restarted.write("veskvpn_token", "newer"));

  primary_->mode = FakeSecretStore::Mode::working;
  EXPECT_EQ(runTask(SecretStoreWithFallback(primary_, file_).read("veskvpn_token")), QString("newer"));
  // That read finished the removal: the stale value and the marker are gone.
  EXPECT_FALSE(primary_->values.contains("veskvpn_token"));
  EXPECT_EQ(runTask(file_->read(SecretStoreWithFallback::staleMarkerKey("veskvpn_token"))), std::nullopt);
  EXPECT_EQ(runTask(store_.read("veskvpn_token")), QString("newer"));
}

TEST_F(SecretStoreWithFallbackTest, WriteThatMissesTheCredentialStoreWinsOverItsOlderValue) {
  primary_->values.insert("veskvpn_config", "vless://old");
  primary_->mode = FakeSecretStore::Mode::unavailable;
  runTask(store_.write("veskvpn_config", "vless://new"));
  primary_->mode = FakeSecretStore::Mode::working;
  EXPECT_EQ(runTask(store_.read("veskvpn_config")), QString("vless://new"));
  EXPECT_FALSE(primary_->values.contains("veskvpn_config"));

  // A later write that reaches the credential store takes over from the file.
  runTask(store_.write("veskvpn_config", "vless://newest"));
  EXPECT_EQ(primary_->values.value("veskvpn_config"), "vless://newest");
  EXPECT_EQ(runTask(file_->read("veskvpn_config")), std::nullopt);
  EXPECT_EQ(runTask(store_.read("veskvpn_config")), QString("vless://newest"));
}

TEST_F(SecretStoreWithFallbackTest, RemovalThatCanNeitherReachNorMarkFails) {
  // The fallback's folder cannot be created: a file stands where it would go.
  QFile blocker(dir_.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SecretStoreWithFallback store(primary_,
                                std::make_shared<SecretStoreFile>(dir_.filePath("blocker/secrets")));
  primary_->values.insert("veskvpn_token", "old");
  primary_->mode = FakeSecretStore::Mode::unavailable;
  EXPECT_THROW(runTask(store.remove("veskvpn_token")), AppError);
  primary_->mode = FakeSecretStore::Mode::working;
  EXPECT_EQ(runTask(store.read("veskvpn_token")), QString("old"));
}

TEST_F(SecretStoreWithFallbackTest, RefusalIsNotAFallbackCase) {
  primary_->mode = FakeSecretStore::Mode::refusing;
  EXPECT_THROW(runTask(store_.write("veskvpn_token", "t")), AppError);
  EXPECT_EQ(runTask(file_->read("veskvpn_token")), std::nullopt);
  EXPECT_THROW(runTask(store_.read("veskvpn_token")), AppError);
}

// The round trip through a real Secret Service runs in a child of this program inside its own D-Bus
// session with an unlocked gnome-keyring; the parent only starts it and reads the verdict.
constexpr auto kChildMarker = "VESK_INSIDE_SECRET_SERVICE";
constexpr int kNoSecretService = 77;

constexpr auto kSessionScript = R"(printf 'vesk' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i+1))
  if [ $i -gt 100 ]; then echo "gnome-keyring did not register the Secret Service"; kill $keyring; exit 77; fi
  sleep 0.1
done
"$@"
status=$?
kill $keyring
wait $keyring 2>/dev/null
exit $status
)";

TEST(SecretStoreKeychainTest, RoundTripThroughSecretService) {
  if (qEnvironmentVariableIsSet(kChildMarker)) {
    SecretStoreKeychain store;
    const QString value = QString::fromUtf8("токен-\u2026-token");
    try {
      runTask(store.write("veskvpn_token", value));
    } catch (const SecretStoreUnavailable& error) {
      GTEST_SKIP() << "Secret Service unreachable inside the session: " << error.what();
    }
    EXPECT_EQ(runTask(SecretStoreKeychain().read("veskvpn_token")), value);
    EXPECT_EQ(runTask(store.read("veskvpn_config")), std::nullopt);
    runTask(store.remove("veskvpn_token"));
    runTask(store.remove("veskvpn_token"));
    EXPECT_EQ(runTask(store.read("veskvpn_token")), std::nullopt);
    return;
  }

  for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      GTEST_SKIP() << tool << " is not installed (scripts/deps installs it); Secret Service round trip not run";
    }
  }
  QTemporaryDir home;
  const QString script = home.filePath("session.sh");
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kSessionScript);
  }
  QDir().mkpath(home.filePath("run"));
  QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
  env.insert(kChildMarker, "1");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("dbus-run-session", {"--", "sh", script, QCoreApplication::applicationFilePath(),
                                   "--gtest_filter=SecretStoreKeychainTest.RoundTripThroughSecretService"});
  if (!child.waitForStarted(10000)) GTEST_SKIP() << "dbus-run-session could not start: " << child.errorString().toStdString();
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    FAIL() << "Secret Service round trip did not finish:\n" << child.readAll().toStdString();
  }
  const std::string output = child.readAll().toStdString();
  if (child.exitCode() == kNoSecretService) GTEST_SKIP() << "no Secret Service could be started: " << output;
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace vesk
