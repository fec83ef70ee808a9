#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/services/secret_store.h"
#include "app/theme/theme_mode.h"

class QSettings;

namespace vesk {

// Everything the client keeps across runs. Stateless: every instance sees the same data. The token and the
// subscription string live in the credential store (SecretStore); the other keys in the per-user QSettings.
class StorageService {
 public:
  static constexpr auto kTokenKey = "veskvpn_token";
  static constexpr auto kConfigKey = "veskvpn_config";
  static constexpr auto kUserIdKey = "veskvpn_user_id";
  static constexpr auto kUserEmailKey = "veskvpn_user_email";
  static constexpr auto kDeviceIdKey = "veskvpn_device_id";
  static constexpr auto kThemeKey = "veskvpn_theme";
  static constexpr auto kAutoReconnectKey = "veskvpn_auto_reconnect";

  // The platform stores.
  StorageService();
  // Other stores: plain values in the INI file at `settingsFile` (the platform store when empty), secrets in
  // `secrets` (the platform's when null).
  StorageService(QString settingsFile, std::shared_ptr<SecretStore> secrets);

  QCoro::Task<std::optional<QString>> getToken();
  QCoro::Task<void> setToken(QString token);
  QCoro::Task<std::optional<QString>> getConfig();
  QCoro::Task<void> setConfig(QString config);
  QCoro::Task<std::optional<QString>> getUserId();
  QCoro::Task<std::optional<QString>> getUserEmail();
  QCoro::Task<void> setUserProfile(QString id, QString email);
  // Stores the answer's user id and e-mail when both are present. Raises AppError when "user" is not an
  // object or null, or when "id" or "email" is present but neither a string nor null.
  QCoro::Task<void> persistUserFromAuthResponse(nlohmann::json answer);
  QCoro::Task<QString> getOrCreateDeviceId();
  QCoro::Task<void> clear();
  QCoro::Task<void> clearConfigOnly();
  QCoro::Task<void> saveThemeMode(ThemeMode mode);
  QCoro::Task<ThemeMode> loadThemeMode();
  // Whether a tunnel that ended by itself is started again; on unless "false" is stored.
  QCoro::Task<bool> getAutoReconnect();
  QCoro::Task<void> setAutoReconnect(bool on);

  // The INI file of the plain values; empty for the platform store.
  const QString& settingsFile() const { return settingsFile_; }
  // The plain store: the INI file at `settingsFile`, or the platform's per-user store when it is empty.
  static std::unique_ptr<QSettings> openPlainSettings(const QString& settingsFile);

  // "d_" + microseconds since 1970 + "_" + a uniform number below 2^30.
  static QString _newDeviceId();

 private:
  std::optional<QString> readPlain(const char* key) const;
  void writePlain(const char* key, const QString& value) const;
  void removePlain(const char* key) const;

  QString settingsFile_;
  std::shared_ptr<SecretStore> secrets_;
};

}  // namespace vesk
