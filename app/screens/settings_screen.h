#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/services/package_info.h"
#include "app/theme/theme_mode.h"

namespace vesk {

class ApiService;
class RoutingSettingsRows;
class SettingsTile;
class SettingsDivider;
class StorageService;
class VeskSegmentedSelector;

// The third tab of the main shell: the theme mode and the interface language, the account and device
// identifiers (tap to copy), the e-mail address, dropping the stored VPN key, the subscription page, the
// connection mode and routing choices, the messenger channel, the version and sign-out. Keeps nothing itself:
// the home screen passes the values and callbacks in.
class SettingsScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kMessageDuration{4000};
  static constexpr int kAccountIdShown = 12;
  static constexpr int kDeviceIdShown = 18;
  // The sign-out dialog's answers; closing it any other way gives no answer.
  static constexpr int kLogoutConfirmed = 1;
  static constexpr int kLogoutCancelled = 2;

  struct Inputs {
    std::shared_ptr<ApiService> api;
    ThemeMode themeMode = ThemeMode::system;
    std::function<void(ThemeMode)> onThemeModeChanged;
    std::function<void()> onLogout;
    std::function<void()> onReload;
    // The subscription the next connection starts (none before it is loaded); decides which routing rows
    // apply.
    std::optional<QString> config;
    // The connection mode or a routing choice was changed.
    std::function<void()> onRoutingChanged;
  };

  // What the tab has read; everything is none until `_load` finishes.
  struct State {
    std::optional<PackageInfo> packageInfo;
    std::optional<QString> accountId;
    std::optional<QString> email;
    std::optional<QString> deviceId;
    // The stored choice; on until it has been read.
    bool autoReconnect = true;
  };

  // Starts `_load` at once.
  SettingsScreen(Inputs inputs, std::shared_ptr<StorageService> storage, QWidget* parent = nullptr);

  // New inputs from the home screen's rebuild; the theme selector follows `themeMode`. Nothing is reloaded.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _inputs; }
  const State& state() const { return _state; }

  // `text` cut to its first `shown` characters followed by "…" when longer; "…" alone for none.
  static QString shortened(const std::optional<QString>& text, int shown);

  // Reads the version, the account id and e-mail and the device id; stores them only if all reads succeed.
  QCoro::Task<void> _load();
  // Copies the account id, fetching the profile from the backend when none is stored.
  QCoro::Task<void> _copyAccountId();
  QCoro::Task<void> _copySubscriptionDeviceId();
  // Drops the stored configuration link and asks the home screen to reload; a store that fails gives a
  // message instead.
  QCoro::Task<void> _clearVpnKey();
  QCoro::Task<void> _openTelegramChannel();
  QCoro::Task<void> _loadAutoReconnect();
  // Turns automatic reconnection on or off and stores the choice.
  QCoro::Task<void> _toggleAutoReconnect();
  void _openSubscription();
  // Asks "Выйти?"; only the filled "Выйти" signs out.
  void _confirmLogout();

 private:
  QWidget* _buildContent();
  void _rebuild();
  void _showMessage(const QString& text);
  void _routingChanged();

  Inputs _inputs;
  std::shared_ptr<StorageService> _storage;
  State _state;
  VeskSegmentedSelector* _theme = nullptr;
  SettingsTile* _accountId = nullptr;
  SettingsTile* _deviceId = nullptr;
  SettingsTile* _email = nullptr;
  SettingsDivider* _emailDivider = nullptr;
  SettingsTile* _version = nullptr;
  SettingsTile* _autoReconnect = nullptr;
  RoutingSettingsRows* _routing = nullptr;
};

}  // namespace vesk
