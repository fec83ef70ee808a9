// The credential store's module: loaded on the first secret after the first frame, only from an absolute
// path, and a module that cannot be loaded is an unreachable store that the fallback covers.
#include "app/services/secret_store_keychain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/keychain_module/keychain_module.h"
#include "app/services/diagnostic_log.h"
#include "app/services/secret_store_file.h"
#include "app/services/secret_store_with_fallback.h"
#include "app/startup/first_frame_gate.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::runTask;

// Whether a file whose path contains `part` is mapped into this process.
bool mapped(const QString& part) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
  return QString::fromLocal8Bit(maps.readAll()).contains(part);
}

// These checks need a process that has not touched a secret yet: the parent runs this test again in a
// child of its own, without a session bus, and reads the verdict.
constexpr auto kChildMarker = "VESK_FRESH_PROCESS";

TEST(SecretStoreKeychainModuleTest, LoadedByTheFirstSecretAfterTheFirstFrame) {
  if (qEnvironmentVariableIsSet(kChildMarker)) {
    const QString module = SecretStoreKeychain::defaultModulePath();
    ASSERT_TRUE(QFileInfo::exists(module)) << module.toStdString();
    for (const char* library : {kKeychainModuleFileName, "libqt6keychain", "libsecret", "libgio"})
      EXPECT_FALSE(mapped(QString::fromLatin1(library))) << library << " is mapped before any secret";

    // The application's own store, asked during start-up: it waits for the first frame.
    FirstFrameGate::instance().hold(std::chrono::hours(1));
    const std::shared_ptr<SecretStore> store = SecretStore::platform();
    QCoro::Task<std::optional<QString>> reading = store->read(QStringLiteral("veskvpn_token"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(mapped(module)) << "loaded before the first frame";

    FirstFrameGate::instance().release();
    // No session bus: the credential store is away and the fallback answers.
    EXPECT_EQ(runTask(std::move(reading)), std::nullopt);
    EXPECT_TRUE(mapped(module));
    EXPECT_TRUE(mapped(QStringLiteral("libqt6keychain")));
    return;
  }

  QTemporaryDir home;
  QDir().mkpath(home.filePath("run"));
  QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
  env.insert(kChildMarker, "1");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=SecretStoreKeychainModuleTest.LoadedByTheFirstSecretAfterTheFirstFrame"});
  ASSERT_TRUE(child.waitForFinished(120000)) << child.errorString().toStdString();
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

class UnloadableModuleTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { DiagnosticLog::setConsoleSink([](const QByteArray&) {}); }
  void TearDown() override {
    DiagnosticLog::setConsoleSink(nullptr);
    QDir::setCurrent(workingDirectory_);
  }

  QStringList logSince(int revision) const {
    const QStringList lines = DiagnosticLog::lines();
    return lines.mid(lines.size() - (DiagnosticLog::revision() - revision));
  }

  // The module path of each case.
  QString modulePath() {
    const QString kind = QString::fromLatin1(GetParam());
    if (kind == "missing") return dir_.filePath(kKeychainModuleFileName);
    if (kind == "not a library") {
      QFile file(dir_.filePath(kKeychainModuleFileName));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("not an ELF file");
      return file.fileName();
    }
    // A real module, reachable from the working directory: still refused, only absolute paths are loaded.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    const QString relative = QStringLiteral("data/") + kKeychainModuleFileName;
    EXPECT_TRUE(QFileInfo::exists(relative));
    return relative;
  }

  QString workingDirectory_ = QDir::currentPath();
  QTemporaryDir dir_;
};

TEST_P(UnloadableModuleTest, IsAnUnreachableStoreSaidOnce) {
  SecretStoreKeychain keychain(modulePath());
  const int before = DiagnosticLog::revision();
  EXPECT_THROW(runTask(keychain.read("veskvpn_token")), SecretStoreUnavailable);
  EXPECT_THROW(runTask(keychain.write("veskvpn_token", "t")), SecretStoreUnavailable);
  EXPECT_THROW(runTask(keychain.remove("veskvpn_token")), SecretStoreUnavailable);
  const QStringList lines = logSince(before);
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains("keychain module not loaded")) << lines[0].toStdString();
}

TEST_P(UnloadableModuleTest, SecretsGoToTheFallback) {
  const auto file = std::make_shared<SecretStoreFile>(dir_.filePath("secrets"));
  SecretStoreWithFallback store(std::make_shared<SecretStoreKeychain>(modulePath()), file);
  runTask(store.write("veskvpn_token", "s3cr3t-token"));
  EXPECT_EQ(runTask(file->read("veskvpn_token")), QString("s3cr3t-token"));
  EXPECT_EQ(runTask(store.read("veskvpn_token")), QString("s3cr3t-token"));
  runTask(store.remove("veskvpn_token"));
  EXPECT_EQ(runTask(store.read("veskvpn_token")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(ModulePaths, UnloadableModuleTest, ::testing::Values("missing", "not a library", "relative path"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace vesk
