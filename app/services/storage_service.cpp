#include "app/services/storage_service.h"
#include "app/services/json_text_member.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSettings>
#include <chrono>

namespace vesk {
namespace {

void checkStatus(const QSettings& settings) {
  switch (settings.status()) {
    case QSettings::NoError:
      return;
    case QSettings::AccessError:
      throw AppError(QCoreApplication::translate("StorageService", "Нет доступа к хранилищу настроек: %1")
                         .arg(settings.fileName()));
    case QSettings::FormatError:
      throw AppError(QCoreApplication::translate("StorageService", "Повреждено хранилище настроек: %1")
                         .arg(settings.fileName()));
  }
}

// A member that must be absent, null or a string; anything else is a malformed answer.
}  // namespace

std::unique_ptr<QSettings> StorageService::openPlainSettings(const QString& settingsFile) {
  if (settingsFile.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
}

StorageService::StorageService() : StorageService(QString(), nullptr) {}

StorageService::StorageService(QString settingsFile, std::shared_ptr<SecretStore> secrets)
    : settingsFile_(std::move(settingsFile)), secrets_(secrets ? std::move(secrets) : SecretStore::platform()) {}

std::optional<QString> StorageService::readPlain(const char* key) const {
  const auto settings = openPlainSettings(settingsFile_);
  checkStatus(*settings);
  const QVariant value = settings->value(QLatin1String(key));
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

void StorageService::writePlain(const char* key, const QString& value) const {
  const auto settings = openPlainSettings(settingsFile_);
  settings->setValue(QLatin1String(key), value);
  settings->sync();
  checkStatus(*settings);
}

void StorageService::removePlain(const char* key) const {
  const auto settings = openPlainSettings(settingsFile_);
  settings->remove(QLatin1String(key));
  settings->sync();
  checkStatus(*settings);
}

QCoro::Task<std::optional<QString>> StorageService::getToken() {
  const auto secrets = secrets_;
  co_return co_await secrets->read(QLatin1String(kTokenKey));
}

QCoro::Task<void> StorageService::setToken(QString token) {
  const auto secrets = secrets_;
  co_await secrets->write(QLatin1String(kTokenKey), token);
}

QCoro::Task<std::optional<QString>> StorageService::getConfig() {
  const auto secrets = secrets_;
  co_return co_await secrets->read(QLatin1String(kConfigKey));
}

QCoro::Task<void> StorageService::setConfig(QString config) {
  const auto secrets = secrets_;
  co_await secrets->write(QLatin1String(kConfigKey), config);
}

QCoro::Task<std::optional<QString>> StorageService::getUserId() { co_return readPlain(kUserIdKey); }

QCoro::Task<std::optional<QString>> StorageService::getUserEmail() { co_return readPlain(kUserEmailKey); }

QCoro::Task<void> StorageService::setUserProfile(QString id, QString email) {
  writePlain(kUserIdKey, id);
  writePlain(kUserEmailKey, email);
  co_return;
}

QCoro::Task<void> StorageService::persistUserFromAuthResponse(nlohmann::json answer) {
  if (!answer.is_object()) co_return;
  const auto user = answer.find("user");
  if (user == answer.end() || user->is_null()) co_return;
  if (!user->is_object()) {
    throw AppError(
        QCoreApplication::translate("StorageService", "Неверный ответ сервера: поле user не объект"));
  }
  const std::optional<QString> id = optionalTextMember(*user, "id");
  const std::optional<QString> email = optionalTextMember(*user, "email");
  if (id && email) co_await setUserProfile(*id, *email);
}

QString StorageService::_newDeviceId() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const quint32 random = QRandomGenerator::global()->bounded(quint32{1} << 30);
  return QStringLiteral("d_%1_%2").arg(micros).arg(random);
}

QCoro::Task<QString> StorageService::getOrCreateDeviceId() {
  if (const auto stored = readPlain(kDeviceIdKey); stored && !stored->isEmpty()) co_return *stored;
  const QString id = _newDeviceId();
  writePlain(kDeviceIdKey, id);
  co_return id;
}

QCoro::Task<void> StorageService::clear() {
  const auto secrets = secrets_;
  const QString settingsFile = settingsFile_;
  co_await secrets->remove(QLatin1String(kTokenKey));
  co_await secrets->remove(QLatin1String(kConfigKey));
  // `this` may be gone after the waits; the plain store is reached through the copied location.
  StorageService plain(settingsFile, secrets);
  plain.removePlain(kUserIdKey);
  plain.removePlain(kUserEmailKey);
}

QCoro::Task<void> StorageService::clearConfigOnly() {
  const auto secrets = secrets_;
  co_await secrets->remove(QLatin1String(kConfigKey));
}

QCoro::Task<void> StorageService::saveThemeMode(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::dark:
      writePlain(kThemeKey, QStringLiteral("dark"));
      break;
    case ThemeMode::light:
      writePlain(kThemeKey, QStringLiteral("light"));
      break;
    case ThemeMode::system:
      writePlain(kThemeKey, QStringLiteral("system"));
      break;
  }
  co_return;
}

QCoro::Task<ThemeMode> StorageService::loadThemeMode() {
  const std::optional<QString> stored = readPlain(kThemeKey);
  if (stored == QStringLiteral("light")) co_return ThemeMode::light;
  if (stored == QStringLiteral("dark")) co_return ThemeMode::dark;
  co_return ThemeMode::system;
}

QCoro::Task<bool> StorageService::getAutoReconnect() {
  co_return readPlain(kAutoReconnectKey) != QStringLiteral("false");
}

QCoro::Task<void> StorageService::setAutoReconnect(bool on) {
  writePlain(kAutoReconnectKey, on ? QStringLiteral("true") : QStringLiteral("false"));
  co_return;
}

}  // namespace vesk
