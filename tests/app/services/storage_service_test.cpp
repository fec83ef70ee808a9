/*
 * Runs the storage service against a real INI file in a temporary directory and a fake credential
 * store held in a map. Values go in through one service and are read back through another one,
 * straight from the file, or from the fake's map, which shows where each value lands and what
 * outlives clear. A second group applies authentication answers to a stored profile and checks
 * when it is replaced, kept, or kept with an error. The last tests make the credential store, then
 * the settings directory, refuse access and expect an AppError.
 */
#include "app/services/storage_service.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <unistd.h>

#include "tests/app/services/fake_secret_store.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::FakeSecretStore;
using testing::runTask;

class StorageServiceTest : public ::testing::Test {
 protected:
  // Builds a new service on each call over the same file and the same fake, so a value read
  // through a second one must have been stored, not merely remembered by the instance that wrote
  // it.
  StorageService service() const { return StorageService(settingsFile_, secrets_); }

  // QSettings cannot be copied; returning the freshly built object works through guaranteed copy
  // elision. Used as a temporary, it writes pending changes in its destructor at the end of the
  // statement.
  QSettings settings() const { return QSettings(settingsFile_, QSettings::IniFormat); }

  // Keeps the generated device id in deviceId_, because its value cannot be known beforehand and
  // later checks compare against it.
  void fillEverything() {
    StorageService store = service();
    runTask(store.setToken("tok"));
    runTask(store.setConfig("vless://u@h:443"));
    runTask(store.setUserProfile("42", "a@b.c"));
    runTask(store.saveThemeMode(ThemeMode::dark));
    deviceId_ = runTask(store.getOrCreateDeviceId());
  }

  // Declared first: settingsFile_ is built from it, and reverse destruction removes the directory
  // after the other members are gone.
  QTemporaryDir dir_;
  QString settingsFile_ = dir_.filePath("settings.ini");
  // Shared with the services, so a test can look into its map or switch its mode while a service
  // holds it.
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  QString deviceId_;
};

TEST_F(StorageServiceTest, AbsentKeysReadAsNothing) {
  StorageService store = service();
  EXPECT_EQ(runTask(store.getToken()), std::nullopt);
  EXPECT_EQ(runTask(store.getConfig()), std::nullopt);
  EXPECT_EQ(runTask(store.getUserId()), std::nullopt);
  EXPECT_EQ(runTask(store.getUserEmail()), std::nullopt);
  EXPECT_EQ(runTask(store.loadThemeMode()), ThemeMode::system);
}

TEST_F(StorageServiceTest, SecretsGoToTheCredentialStoreAndTheRestToSettings) {
  fillEverything();
  EXPECT_EQ(secrets_->values, (QMap<QString, QString>{{"veskvpn_token", "tok"}, {"veskvpn_config", "vless://u@h:443"}}));
  QSettings plain = settings();
  // User id, email, theme and device id make four; a secret that was also written here would raise
  // the count.
  EXPECT_EQ(plain.allKeys().size(), 4);
  EXPECT_EQ(plain.value("veskvpn_user_id").toString(), "42");
  EXPECT_EQ(plain.value("veskvpn_user_email").toString(), "a@b.c");
  EXPECT_EQ(plain.value("veskvpn_theme").toString(), "dark");
  EXPECT_EQ(plain.value("veskvpn_device_id").toString(), deviceId_);
  // Another instance sees the same data.
  StorageService other = service();
  EXPECT_EQ(runTask(other.getToken()), QString("tok"));
  EXPECT_EQ(runTask(other.getConfig()), QString("vless://u@h:443"));
  EXPECT_EQ(runTask(other.getUserId()), QString("42"));
  EXPECT_EQ(runTask(other.getUserEmail()), QString("a@b.c"));
}

TEST_F(StorageServiceTest, ClearKeepsDeviceAndTheme) {
  fillEverything();
  StorageService store = service();
  runTask(store.clear());
  EXPECT_TRUE(secrets_->values.isEmpty());
  EXPECT_EQ(runTask(store.getUserId()), std::nullopt);
  EXPECT_EQ(runTask(store.getUserEmail()), std::nullopt);
  // A removed id would be generated anew by this call, so equality shows that clear left the old
  // one in place.
  EXPECT_EQ(runTask(store.getOrCreateDeviceId()), deviceId_);
  EXPECT_EQ(runTask(store.loadThemeMode()), ThemeMode::dark);
}

TEST_F(StorageServiceTest, ClearConfigOnlyRemovesJustTheConfig) {
  fillEverything();
  StorageService store = service();
  runTask(store.clearConfigOnly());
  EXPECT_EQ(runTask(store.getConfig()), std::nullopt);
  EXPECT_EQ(runTask(store.getToken()), QString("tok"));
  EXPECT_EQ(runTask(store.getUserId()), QString("42"));
  EXPECT_EQ(runTask(store.getUserEmail()), QString("a@b.c"));
  EXPECT_EQ(runTask(store.getOrCreateDeviceId()), deviceId_);
}

TEST_F(StorageServiceTest, DeviceIdFormatAndPersistence) {
  StorageService store = service();
  const QString id = runTask(store.getOrCreateDeviceId());
  // Sixteen digits hold the time in microseconds, for example 1700000000000000; the second number
  // can need ten, as 2^30 - 1 is 1073741823.
  const QRegularExpressionMatch match = QRegularExpression("^d_(\\d{16})_(\\d{1,10})$").match(id);
  ASSERT_TRUE(match.hasMatch()) << id.toStdString();
  // A lone "0" is allowed, but something like "07" would mean zero padding.
  EXPECT_FALSE(match.captured(2).startsWith('0') && match.captured(2).size() > 1);
  EXPECT_LT(match.captured(2).toULongLong(), 1ull << 30);
  const qint64 micros = match.captured(1).toLongLong();
  // Both sides are brought to seconds, microseconds by 1e6 and milliseconds by 1e3, and may lie up
  // to 60 seconds apart.
  EXPECT_NEAR(double(micros) / 1e6, double(QDateTime::currentMSecsSinceEpoch()) / 1e3, 60.0);
  EXPECT_EQ(runTask(service().getOrCreateDeviceId()), id);
}

TEST_F(StorageServiceTest, EmptyDeviceIdIsReplaced) {
  // An id that is present but empty counts as absent, and the new one has to replace it in the
  // file.
  settings().setValue("veskvpn_device_id", "");
  const QString id = runTask(service().getOrCreateDeviceId());
  EXPECT_TRUE(id.startsWith("d_"));
  EXPECT_EQ(settings().value("veskvpn_device_id").toString(), id);
}

TEST_F(StorageServiceTest, ThemeModeComparisonIsExact) {
  // Stored text is neither trimmed nor case-folded: "Dark" and " light" fall back to system, just
  // as the empty string does.
  const std::vector<std::pair<QString, ThemeMode>> cases = {
      {"light", ThemeMode::light}, {"dark", ThemeMode::dark},    {"system", ThemeMode::system},
      {"Dark", ThemeMode::system}, {"", ThemeMode::system},      {" light", ThemeMode::system}};
  for (const auto& [stored, expected] : cases) {
    settings().setValue("veskvpn_theme", stored);
    EXPECT_EQ(runTask(service().loadThemeMode()), expected) << stored.toStdString();
  }
  for (const auto& [mode, text] : std::vector<std::pair<ThemeMode, QString>>{
           {ThemeMode::dark, "dark"}, {ThemeMode::light, "light"}, {ThemeMode::system, "system"}}) {
    runTask(service().saveThemeMode(mode));
    EXPECT_EQ(settings().value("veskvpn_theme").toString(), text);
    EXPECT_EQ(runTask(service().loadThemeMode()), mode);
  }
}

TEST_F(StorageServiceTest, AutoReconnectIsOnUnlessOffWasStoredAndSurvivesSignOut) {
  EXPECT_TRUE(runTask(service().getAutoReconnect()));
  runTask(service().setAutoReconnect(false));
  // The switch is stored as text, and the reader compares with that text; see the "0" case below.
  EXPECT_EQ(settings().value("veskvpn_auto_reconnect").toString(), "false");
  EXPECT_FALSE(runTask(service().getAutoReconnect()));
  runTask(service().clear());
  EXPECT_FALSE(runTask(service().getAutoReconnect()));
  runTask(service().setAutoReconnect(true));
  EXPECT_TRUE(runTask(service().getAutoReconnect()));
  // Only the stored "false" turns it off.
  settings().setValue("veskvpn_auto_reconnect", "0");
  EXPECT_TRUE(runTask(service().getAutoReconnect()));
}

struct AuthCase {
  const char* name;
  const char* answer;
  bool raises;
  std::optional<QString> id;     // expected afterwards; the previous profile is 1 / old@x
  std::optional<QString> email;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AuthCase.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }


// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class PersistUserTest : public StorageServiceTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(PersistUserTest, AppliesKindRules) {
  StorageService store = service();
  // Seeds a profile so that "left alone" (1 / old@x) can be told from "erased" (nullopt).
  runTask(store.setUserProfile("1", "old@x"));
  const auto run = [&] { runTask(store.persistUserFromAuthResponse(nlohmann::json::parse(GetParam().answer))); };
  if (GetParam().raises) {
    EXPECT_THROW(run(), AppError);
  } else {
    EXPECT_NO_THROW(run());
  }
  EXPECT_EQ(runTask(store.getUserId()), GetParam().id);
  EXPECT_EQ(runTask(store.getUserEmail()), GetParam().email);
}

// The profile changes as a pair: a missing or null id or email leaves both old values. A value of
// the wrong kind raises, even when the other one is absent, as in NumericEmailWithoutId. The
// lambda turns the case names into test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersistUserTest,
    ::testing::Values(
        AuthCase{"Both", R"({"token":"t","user":{"id":"7","email":"n@x"}})", false, "7", "n@x"},
        AuthCase{"NoUser", R"({"token":"t"})", false, "1", "old@x"},
        AuthCase{"NullUser", R"({"user":null})", false, "1", "old@x"},
        AuthCase{"IdOnly", R"({"user":{"id":"7"}})", false, "1", "old@x"},
        AuthCase{"NullEmail", R"({"user":{"id":"7","email":null}})", false, "1", "old@x"},
        AuthCase{"UserIsString", R"({"user":"7"})", true, "1", "old@x"},
        AuthCase{"UserIsList", R"({"user":[]})", true, "1", "old@x"},
        AuthCase{"NumericId", R"({"user":{"id":7,"email":"n@x"}})", true, "1", "old@x"},
        AuthCase{"NumericEmailWithoutId", R"({"user":{"email":5}})", true, "1", "old@x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageServiceTest, CredentialStoreErrorsPassThrough) {
  secrets_->mode = FakeSecretStore::Mode::refusing;
  StorageService store = service();
  EXPECT_THROW(runTask(store.getToken()), AppError);
  EXPECT_THROW(runTask(store.setConfig("x")), AppError);
  EXPECT_THROW(runTask(store.clear()), AppError);
}

TEST_F(StorageServiceTest, UnwritableSettingsRaise) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  const QString blocked = dir_.filePath("blocked");
  QDir().mkpath(blocked);
  // Read and execute without write: the directory can be entered, but no settings file can be
  // created in it.
  QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  StorageService store(blocked + "/settings.ini", secrets_);
  EXPECT_THROW(runTask(store.setUserProfile("1", "a@b")), AppError);
  // Restores write access before dir_ removes the tree; EXPECT_THROW above does not end the test
  // on failure, so this line is still reached.
  QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
}  // namespace vesk
