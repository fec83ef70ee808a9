#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>
#include <qcoro/qcorotask.h>

#include "app/screens/home_dashboard_tab.h"
#include "app/screens/settings_screen.h"
#include "app/services/connection_monitor.h"
#include "app/theme/theme_mode.h"

class QStackedLayout;

namespace vesk {

class ApiService;
class MainShell;
class StorageService;

// The first screen: decides from the store whether someone is signed in, loads the account's configuration
// and subscription, and holds the connection state. Shows a loading view, the landing view (sign-in and
// registration) or the main shell. Meant to be the root of the NavigationStack, which it pushes the login
// and registration pages onto.
class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCardMaxWidth = 420;
  static constexpr std::chrono::milliseconds kMessageDuration{4000};
  static constexpr char kPermissionMessage[] = QT_TRANSLATE_NOOP(
      "HomeScreen", "Разрешите VPN для VeskVPN в настройках и нажмите «Подключиться» снова.");
  static constexpr char kRoutingNextConnectMessage[] = QT_TRANSLATE_NOOP(
      "HomeScreen", "Новые настройки маршрутов начнут действовать при следующем подключении.");

  struct State {
    int tabIndex = 0;
    bool loading = true;
    std::optional<QString> error;
    std::optional<QString> token;
    std::optional<QString> config;
    std::optional<nlohmann::json> subscription;
    bool connecting = false;
    bool connected = false;
    bool disconnecting = false;  // "stopVpn" runs
    bool cancelling = false;     // the running connect was cancelled and is winding down
    // Proxy mode: the core's HTTP inbound ("127.0.0.1:<port>") of the last connection, and whether the
    // desktop's proxy setting points at it.
    QString proxyAddress;
    bool desktopProxyChanged = false;
  };
  enum class View { loading, landing, signedIn };

  // Automatic reconnection after the host reported the tunnel gone: one attempt after each delay, in order.
  // A loss within `stableAfter` of an automatic reconnect that succeeded continues the same series, so a
  // core that keeps failing soon after its start is not restarted forever.
  struct ReconnectPolicy {
    std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(2), std::chrono::seconds(4),
                                                 std::chrono::seconds(8)};
    std::chrono::milliseconds stableAfter{std::chrono::minutes(1)};
    // While no network carries a default route, an attempt waits, asking again after this pause; the wait
    // does not count as an attempt.
    std::chrono::milliseconds networkPoll{std::chrono::seconds(2)};
  };

  // `api` and `storage` default to new instances; the login and registration pages get clients for the same
  // backend address and stores over the same data. The first session load starts at once.
  HomeScreen(ThemeMode themeMode, std::function<void(ThemeMode)> onThemeModeChanged,
             std::shared_ptr<ApiService> api = nullptr, std::shared_ptr<StorageService> storage = nullptr,
             QString apiUrl = {}, QWidget* parent = nullptr);
  ~HomeScreen() override;

  const State& state() const { return _state; }
  ThemeMode themeMode() const { return _themeMode; }
  // The root applied a new theme mode; the settings tab follows it.
  void setThemeMode(ThemeMode mode);
  View view() const { return _view; }
  ApiService& api() const { return *_api; }
  void setReconnectPolicy(ReconnectPolicy policy) { _reconnectPolicy = std::move(policy); }
  // Watches the tunnel while it is up, whatever is on screen; tests set its timing and check.
  ConnectionMonitor& monitor() const { return *_monitor; }

  // The session load; never fails. Also the reload callback of the pages and tabs.
  QCoro::Task<void> _load();
  // The dashboard's connect: starts the tunnel with the loaded configuration; never fails.
  QCoro::Task<void> _connectVpn();
  // The dashboard's disconnect; a tap while one runs does nothing. A failure of the channel itself reaches
  // the caller.
  QCoro::Task<void> _disconnectVpn();
  // "Отменить" of the dashboard and the tray, and a window closed while connecting: ends the running connect
  // (the host tears down what it had made) and any series of automatic attempts.
  QCoro::Task<void> _cancelConnect();
  // The settings tab's sign-out, after the user confirmed. Stops the tunnel (a running connect is
  // cancelled) and removes the core documents. A store that fails leaves the user signed in with a message.
  QCoro::Task<void> _logout();
  // The monitor found the tunnel gone: shows `message`, stops the tunnel when the host still runs it and,
  // while the setting is on, connects again by the reconnect policy. Ignored once the user asked for a
  // disconnect. A disconnect, a sign-out, a cancel or a tap on connect ends the attempts.
  QCoro::Task<void> _connectionLost(QString message, bool tunnelStillUp = false);
  void _openLogin();
  void _openRegister();
  void _selectTab(int index);
  // The dashboard's buttons: a tap on connect ends a running series of automatic attempts; a failed
  // disconnect goes to the log and to the dashboard's error box.
  void _connectFromDashboard();
  QCoro::Task<void> _disconnectFromDashboard();
  // The settings tab changed the connection mode or a routing choice: they apply from the next connect, and
  // a tunnel that is up says so once per connection.
  void _routingChanged();

 signals:
  // Any change of state() (connection, session, error).
  void stateChanged();
  // The tunnel ended by itself while connected; `message` is the text the dashboard shows.
  void connectionDropped(const QString& message);
  // An automatic attempt after a drop connected again.
  void reconnected();

 private:
  void _update(const std::function<void(State&)>& change);
  void _rebuild();
  QWidget* _buildLoading();
  QWidget* _buildLanding();
  QWidget* _buildSignedIn();
  QWidget* _buildDashboard();
  HomeDashboardTab::Inputs _dashboardInputs();
  SettingsScreen::Inputs _settingsInputs();
  // Ends a running series of automatic attempts; the next loss starts a fresh one.
  void _stopReconnecting();
  // Waits until some network carries a default route; false when the series ended meanwhile.
  QCoro::Task<bool> _waitForNetwork(int series);
  // False only when the backend says the subscription is no longer active (kept in the state then).
  QCoro::Task<bool> _subscriptionStillActive();

  ThemeMode _themeMode;
  std::function<void(ThemeMode)> _onThemeModeChanged;
  std::shared_ptr<ApiService> _api;
  std::shared_ptr<StorageService> _storage;
  QString _apiUrl;
  State _state;
  View _view = View::loading;
  QStackedLayout* _layout;
  QWidget* _current = nullptr;
  QPointer<MainShell> _shell;
  QPointer<HomeDashboardTab> _dashboard;
  QPointer<SettingsScreen> _settings;
  ConnectionMonitor* _monitor;
  // Bumped by each connect, cancel and sign-out: a connect that finds it changed was called off.
  int _connectAttempt = 0;
  ReconnectPolicy _reconnectPolicy;
  // Bumped to end the running series; a waiting attempt sees the change and stops.
  int _reconnectSeries = 0;
  // Attempts already made in the current series, and when its last attempt succeeded.
  std::size_t _reconnectAttempts = 0;
  std::optional<std::chrono::steady_clock::time_point> _reconnectedAt;
  // The note of _routingChanged was shown for the connection the last connect read the choices for.
  bool _routingNoteShown = false;
};

}  // namespace vesk
