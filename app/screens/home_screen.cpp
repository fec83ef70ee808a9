/*
 * Runs the user's session from stored token to tunnel and shows the loading, landing or signed-in
 * page that matches. The coroutines change _state through _update, which sets the monitor,
 * refreshes the widgets through _rebuild and emits stateChanged; user actions come back through
 * callbacks in the tabs' inputs. Since a coroutine can outlive the screen or be overtaken while it
 * waits, it holds a QPointer to the screen and checks it after waiting. Two counters settle who is
 * in charge: _connectAttempt marks the newest connect and _reconnectSeries the newest repair, and
 * work holding an older number gives way.
 */
#include "app/screens/home_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QNetworkProxy>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/routing_preferences.h"
#include "app/foundation/app_error.h"
#include "app/foundation/event_loop_delay.h"
#include "app/foundation/next_event_loop_turn.h"
#include "app/foundation/ui_language.h"
#include "app/screens/auth_page_layout.h"
#include "app/screens/home_dashboard_tab.h"
#include "app/screens/login_screen.h"
#include "app/screens/main_shell.h"
#include "app/screens/register_screen.h"
#include "app/screens/settings_screen.h"
#include "app/services/api_service.h"
#include "app/services/diagnostic_log.h"
#include "app/services/json_text_member.h"
#include "app/services/storage_service.h"
#include "app/services/tunnel_check.h"
#include "app/services/vpn_service.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_focus_keeper.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_wordmark.h"

namespace vesk {

namespace {

// "<host>:<port>" split at its last colon; port 0 when the text has another form.
std::pair<QString, int> splitProxyAddress(const QString& address) {
  const qsizetype colon = address.lastIndexOf(u':');
  if (colon <= 0) return {QString(), 0};
  bool ok = false;
  const int port = address.mid(colon + 1).toInt(&ok);
  if (!ok || port < 1 || port > 65535) return {QString(), 0};
  return {address.left(colon), port};
}
const QString kProductName = QStringLiteral("VeskVPN");
// QT_TRANSLATE_NOOP marks the literal for extraction and leaves the Russian source text in the
// constant; the lookup happens in translated(), so these constants must pass through it before
// they are shown.
constexpr char kLoadingText[] = QT_TRANSLATE_NOOP("HomeScreen", "Загрузка…");
const QString kTagline = QStringLiteral("VLESS + Reality");
constexpr char kPitch[] =
    QT_TRANSLATE_NOOP("HomeScreen", "Быстрый VPN без лишних настроек. Подключение в один тап.");
constexpr char kLogin[] = QT_TRANSLATE_NOOP("HomeScreen", "Войти");
constexpr char kRegister[] = QT_TRANSLATE_NOOP("HomeScreen", "Создать аккаунт");
constexpr char kConfigPreparing[] =
    QT_TRANSLATE_NOOP("HomeScreen", "Конфигурация ещё готовится. Нажмите «Обновить» через 5–10 секунд.");
constexpr char kDisconnectFailed[] = QT_TRANSLATE_NOOP("HomeScreen", "Не удалось отключиться: %1");
constexpr char kLogoutFailed[] = QT_TRANSLATE_NOOP("HomeScreen", "Не удалось выйти: %1");

// The context has to equal the one in the QT_TRANSLATE_NOOP marks above, or the lookup finds
// nothing and returns the source text. The lookup runs at the call, so a text already on a widget
// keeps the language it was built in.
QString translated(const char* text) { return QCoreApplication::translate("HomeScreen", text); }

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A full-window diagonal gradient in the theme's page colours.
class GradientPage : public QWidget {
 public:
  GradientPage() {
    onThemeChanged(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const VeskTheme& t = currentTheme();
    // The end point is taken from the current size at each paint, so the gradient reaches the
    // opposite corner after a resize too.
    QLinearGradient g(QPointF(0, 0), QPointF(width(), height()));
    g.setColorAt(0, t.pageBackground);
    g.setColorAt(1, t.colors.surfaceContainerHighest);
    QPainter(this).fillRect(rect(), g);
  }
};

// "null" for an absent subscription or member, the member's text otherwise.
QString memberText(const std::optional<nlohmann::json>& object, const char* name) {
  // Used for the log. A string comes out without quotes and other values as JSON: true gives
  // "true", 30 gives "30". An explicit JSON null reads the same as an absent member.
  if (!object || !object->is_object()) return QStringLiteral("null");
  const auto it = object->find(name);
  if (it == object->end() || it->is_null()) return QStringLiteral("null");
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

}  // namespace

// A service handed in is used as it is, while _apiUrl still comes from apiUrl or, when that is
// empty, from kConfiguredApiUrl. The tunnel probe and the services made for the login and register
// screens go by _apiUrl, so an injected api and apiUrl should name the same backend.
HomeScreen::HomeScreen(ThemeMode themeMode, std::function<void(ThemeMode)> onThemeModeChanged,
                       std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage, QString apiUrl,
                       QWidget* parent)
    : QWidget(parent),
      _themeMode(themeMode),
      _onThemeModeChanged(std::move(onThemeModeChanged)),
      _api(api ? std::move(api) : std::make_shared<ApiService>(apiUrl.isEmpty() ? QString::fromUtf8(kConfiguredApiUrl)
                                                                                 : apiUrl)),
      _storage(storage ? std::move(storage) : std::make_shared<StorageService>()),
      _apiUrl(apiUrl.isEmpty() ? QString::fromUtf8(kConfiguredApiUrl) : apiUrl),
      _layout(new QStackedLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  // The backend's own origin is reached through the tunnel: routed in full-tunnel mode, through the core's
  // HTTP inbound in proxy mode.
  _monitor = new ConnectionMonitor(
      [this, url = TunnelCheck::urlFor(_apiUrl)] {
        std::optional<QNetworkProxy> proxy;
        if (const auto [host, port] = splitProxyAddress(_state.proxyAddress); port > 0) {
          proxy = QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port));
        }
        return TunnelCheck::probe(url, TunnelCheck::kTimeout, proxy);
      },
      this);
  connect(_monitor, &ConnectionMonitor::statsChanged, this, [this](const VpnTrafficStats& stats) {
    if (_dashboard) _dashboard->setStats(stats);
  });
  connect(_monitor, &ConnectionMonitor::connectionLost, this,
          [this](const QString& message, bool tunnelStillUp) { _connectionLost(message, tunnelStillUp); });
  // A page has to be in place first. _load starts running at once, up to its first wait, so its
  // opening _update already happens inside this constructor, before a caller can have connected to
  // stateChanged.
  _rebuild();
  _load();
}

HomeScreen::~HomeScreen() = default;

// The order matters: the monitor and the widgets must see the changed state, and listeners of
// stateChanged find both already in step with it. It works on the screen itself, so a coroutine
// may call it after a wait only once it has checked that the screen still exists.
void HomeScreen::_update(const std::function<void(State&)>& change) {
  change(_state);
  // Nothing is read while the user's own disconnect runs: a loss found then is not news.
  _monitor->setConnected(_state.connected && !_state.disconnecting);
  _rebuild();
  emit stateChanged();
}

QCoro::Task<void> HomeScreen::_load() {
  QPointer<HomeScreen> self(this);
  // Own references keep both services alive through the waits below even if the screen is
  // destroyed meanwhile; the members must not be touched again before self is checked.
  const std::shared_ptr<ApiService> api = _api;
  const std::shared_ptr<StorageService> storage = _storage;

  _update([](State& s) {
    s.loading = true;
    s.error.reset();
  });
  DiagnosticLog::add(QStringLiteral("session.load: start"));
  try {
    const std::optional<QString> token = co_await storage->getToken();
    if (!token) {
      DiagnosticLog::add(QStringLiteral("session.load: no token"));
      if (!self) co_return;
      _update([](State& s) {
        s.token.reset();
        s.config.reset();
        s.subscription.reset();
        s.loading = false;
      });
      co_return;
    }
    const QString deviceId = co_await storage->getOrCreateDeviceId();
    DiagnosticLog::add(QStringLiteral("session.load: deviceId len=%1").arg(deviceId.size()));
    // Both are set ahead of the first request of this load. The object is shared: the dashboard
    // and the settings tab hold the same ApiService and see these values too.
    api->deviceId = deviceId;
    api->token = token;

    // The profile is fetched only while no user id is stored, and saved only when id and email are
    // both there. A partial answer stores nothing, so the next load asks again.
    if (!(co_await storage->getUserId())) {
      if (const std::optional<nlohmann::json> me = co_await api->getMe()) {
        const std::optional<QString> id = optionalTextMember(*me, "id");
        const std::optional<QString> email = optionalTextMember(*me, "email");
        if (id && email) co_await storage->setUserProfile(*id, *email);
      }
    }

    std::optional<QString> config = co_await storage->getConfig();
    // A stored configuration is taken as it is, also on a refresh; the backend is asked only when
    // there is none. An empty answer is not stored, so the next load asks again, and _connectVpn
    // refuses to start with it.
    if (!config || config->isEmpty()) {
      DiagnosticLog::add(QStringLiteral("session.load: config empty, fetching from API"));
      co_await api->checkCryptoNow();
      config = co_await api->getConfig();
      if (config && !config->isEmpty()) co_await storage->setConfig(*config);
    }
    DiagnosticLog::add(QStringLiteral("session.load: subscription url ") + DiagnosticLog::redactUrl(config));

    std::optional<nlohmann::json> subscription;
    // This request has its own catch so that a failure costs only the subscription: token and
    // configuration still reach the state below. In the outer catch it would end the whole load as
    // an error.
    try {
      subscription = co_await api->getCurrentSubscription();
    } catch (const std::exception& e) {
      DiagnosticLog::add(QStringLiteral("session.load: getCurrentSubscription failed: ") + errorTextOf(e));
      subscription.reset();
    }
    DiagnosticLog::add(QStringLiteral("session.load: sub plan=%1 isActive=%2 expires=%3")
                           .arg(memberText(subscription, "plan"), memberText(subscription, "isActive"),
                                memberText(subscription, "expiresAt")));
    if (!self) co_return;
    // Everything arrives in one update, so the view goes from loading to signed in once, with its
    // data complete. The storage writes above do not depend on the screen and stand even if it has
    // gone.
    _update([&](State& s) {
      s.token = token;
      s.config = config;
      s.subscription = subscription;
      s.loading = false;
    });
    DiagnosticLog::add(QStringLiteral("session.load: ok"));
  } catch (const std::exception& e) {
    const QString text = errorTextOf(e);
    DiagnosticLog::add(QStringLiteral("session.load: error ") + text);
    if (!self) co_return;
    // The backend writes Russian; the English interface's own texts say "config" or "subscription".
    const bool preparing =
        text.contains(QStringLiteral("Конфиг")) || text.contains(QStringLiteral("конфиг")) ||
        text.contains(QStringLiteral("подписк")) ||
        (uiIsEnglish() && (text.contains(QLatin1String("config"), Qt::CaseInsensitive) ||
                           text.contains(QLatin1String("subscription"), Qt::CaseInsensitive)));
    // A text that points to a missing configuration becomes the hint to refresh: "нет активной
    // подписки" contains "подписк" and matches. The Russian stems are compared with case, the
    // English words without it and only in the English interface. Other errors show as they came.
    // Token, configuration and subscription keep their former values.
    _update([&](State& s) {
      s.error = preparing ? translated(kConfigPreparing) : text;
      s.loading = false;
    });
  }
}

QCoro::Task<void> HomeScreen::_connectVpn() {
  const std::optional<QString> config = _state.config;
  if (!config || config->isEmpty()) co_return;
  // One start at a time, and none while a stop runs: the host would refuse it.
  if (_state.connecting || _state.disconnecting) co_return;
  QPointer<HomeScreen> self(this);
  // The number makes this attempt recognisable: if it is 5 and a cancel raises the counter to 6,
  // stillWanted turns false for good. Sign-out and a newer connect do the same. The lambda holds
  // the QPointer rather than this, since startVpn may ask after the screen is gone.
  const int attempt = ++_connectAttempt;
  const auto stillWanted = [self, attempt] { return self && self->_connectAttempt == attempt; };
  // connecting is set before the first wait, so a second tap during that wait is already stopped
  // by the check above.
  _update([](State& s) {
    s.error.reset();
    s.connecting = true;
  });
  // One turn of the event loop, so the connecting state is drawn before the work starts.
  co_await nextEventLoopTurn();

  try {
    DiagnosticLog::add(QStringLiteral("vpn.connect: tap (sub %1)").arg(DiagnosticLog::redactUrl(config)));
    const QString preparation = co_await VpnService::prepareVpn();
    DiagnosticLog::add(QStringLiteral("vpn.connect: prepareVpn -> ") + preparation);
    if (preparation == QLatin1String("need_permission")) {
      DiagnosticLog::add(QStringLiteral("vpn.connect: launched permission UI"));
      co_await VpnService::requestVpnPermission();
      if (!self) co_return;
      // Nothing was started, so the attempt ends here without an error, and the user has to
      // connect again once permission is given. For a reconnect series this counts as an attempt
      // that did not connect.
      _update([](State& s) {
        s.connecting = false;
        s.cancelling = false;
      });
      VeskMessageBar::show(this, translated(kPermissionMessage), kMessageDuration);
      co_return;
    }
    const std::optional<ConnectionMode> chosen = DesktopPreferences(_storage->settingsFile()).connectionMode();
    // The stored choice may be absent, and the available modes are asked for at each connect, so
    // the mode actually used is settled here and not when the setting is made.
    const ConnectionMode mode = ConnectionModes::effective(chosen, co_await VpnService::connectionModes());
    DiagnosticLog::add(QStringLiteral("vpn.connect: mode ") + ConnectionModes::key(mode));
    // Read at each connect: what the settings tab changes applies from here on.
    const RoutingOptions routing = RoutingPreferences(_storage->settingsFile()).options();
    // The options have just been read afresh, so a later change in the settings is news again and
    // _routingChanged may show its note once more.
    _routingNoteShown = false;
    const VpnStartResult result = co_await VpnService::startVpn(*config, stillWanted, mode, routing);
    const QString error = result.error();
    DiagnosticLog::add(QStringLiteral("vpn.connect: startVpn done connected=%1 err=%2")
                           .arg(yesNo(result.connected()), error.isEmpty() ? QStringLiteral("(none)") : error));
    // Read once, because a wait may follow. If it is true, no wait lies between here and the
    // update, so it cannot go stale; if false, the stop below may suspend, but a called-off
    // attempt never becomes wanted again. A destroyed screen also counts as unwanted, so its
    // tunnel is stopped before the self check.
    const bool wanted = stillWanted();
    if (result.connected() && !wanted) {
      // Cancelled or signed out after the host had finished: what it started goes again.
      DiagnosticLog::add(QStringLiteral("vpn.connect: connected after it was called off; stopping"));
      co_await VpnService::stopVpn();
    }
    if (!self) co_return;
    _update([&](State& s) {
      s.connecting = false;
      s.cancelling = false;
      // A called-off attempt is shown as not connected whatever the host reported. The flags
      // change in one update, which also lets the monitor begin reading if the connect succeeded.
      // kStartCancelledText is left out of the error box because it reports the user's own choice.
      s.connected = wanted && result.connected();
      s.proxyAddress = s.connected ? result.proxyAddress() : QString();
      s.desktopProxyChanged = result.desktopProxyChanged();
      if (wanted && !error.isEmpty() && error != QLatin1String(VpnService::kStartCancelledText)) s.error = error;
    });
  } catch (const std::exception& e) {
    const QString text = errorTextOf(e);
    DiagnosticLog::add(QStringLiteral("vpn.connect: exception ") + text);
    if (!self) co_return;
    // An exception from an attempt that was called off stays in the log; the user no longer waits
    // for its outcome.
    const bool wanted = stillWanted();
    _update([&](State& s) {
      s.connecting = false;
      s.cancelling = false;
      if (wanted) s.error = text;
    });
  }
}

QCoro::Task<void> HomeScreen::_cancelConnect() {
  if (!_state.connecting || _state.cancelling) co_return;
  QPointer<HomeScreen> self(this);
  DiagnosticLog::add(QStringLiteral("vpn.connect: cancel"));
  // The series ends first, or its loop would go on to the next attempt after this one fails. The
  // counter is raised before the stop is sent, so a start that has not gone out yet already finds
  // itself unwanted. connecting and cancelling stay set here: _connectVpn clears them when it has
  // really ended.
  _stopReconnecting();
  ++_connectAttempt;
  _update([](State& s) { s.cancelling = true; });
  // A start under way in the host stops at its next check and tears down what it made; the connect then
  // ends as cancelled. One not yet sent is never sent.
  try {
    co_await VpnService::stopVpn();
  } catch (const std::exception& e) {
    DiagnosticLog::add(QStringLiteral("vpn.connect: cancel failed ") + errorTextOf(e));
  }
}

QCoro::Task<void> HomeScreen::_disconnectVpn() {
  // One teardown at a time: the host's stop is not meant to run twice over.
  if (_state.disconnecting) co_return;
  QPointer<HomeScreen> self(this);
  _stopReconnecting();
  DiagnosticLog::add(QStringLiteral("vpn.disconnect: tap"));
  _update([](State& s) { s.disconnecting = true; });
  try {
    co_await VpnService::stopVpn();
  } catch (...) {
    // After a failed stop connected stays true and the monitor reads again, since the tunnel may
    // still run. The exception goes on to the caller, which shows it; a caller of this method has
    // to be ready to catch.
    if (self) _update([](State& s) { s.disconnecting = false; });
    throw;
  }
  if (self) {
    // A series that began while the stop ran ends with it.
    _stopReconnecting();
    // Both flags must change in one update. Clearing disconnecting alone would leave connected
    // true for a moment, and _update would set the monitor reading a tunnel that is gone.
    _update([](State& s) {
      s.connected = false;
      s.disconnecting = false;
    });
  }
  DiagnosticLog::add(QStringLiteral("vpn.disconnect: stopVpn invoked"));
}

// Raising the number does not interrupt a waiting series; it makes the series leave at its next
// check. With the counter and the time cleared, the next loss starts again from the first delay.
void HomeScreen::_stopReconnecting() {
  ++_reconnectSeries;
  _reconnectAttempts = 0;
  _reconnectedAt.reset();
}

// The message is taken by value because it is used after the coroutine may have suspended, when a
// reference to the signal's argument could dangle.
QCoro::Task<void> HomeScreen::_connectionLost(QString message, bool tunnelStillUp) {
  // The user's word is final: a loss read around their own disconnect is not reported or repaired.
  if (!_state.connected || _state.disconnecting) {
    DiagnosticLog::add(QStringLiteral("vpn.lost: ignored (not connected or disconnecting): ") + message);
    co_return;
  }
  QPointer<HomeScreen> self(this);
  const std::shared_ptr<StorageService> storage = _storage;
  DiagnosticLog::add(QStringLiteral("vpn.lost: ") + message);
  // Taking a new number also retires an older series that is still waiting, so two loops never try
  // to connect side by side.
  const int series = ++_reconnectSeries;
  _update([&](State& s) {
    s.connected = false;
    s.error = message;
    // While the stop below runs, disconnecting holds back both a new connect and a second stop
    // through the checks at the head of those methods. Without a tunnel left to stop, the
    // connection is simply down.
    s.disconnecting = tunnelStillUp;
  });
  emit connectionDropped(message);
  if (tunnelStillUp) {
    // The cores still run but carry nothing: they go before anything else is tried.
    try {
      co_await VpnService::stopVpn();
    } catch (const std::exception& e) {
      DiagnosticLog::add(QStringLiteral("vpn.lost: stop failed ") + errorTextOf(e));
    }
    if (!self) co_return;
    _update([](State& s) { s.disconnecting = false; });
    // The user may have signed out during the stop, or a newer loss may have come in; either
    // raises the number, and this repair ends without touching the counters below.
    if (series != _reconnectSeries) co_return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Attempts carry over when a repaired connection falls again too soon. Say stableAfter is 60 s
  // and the second attempt connected: a loss after 10 s keeps the count at 2, so the third delay
  // comes next, and a loss after 60 s starts from 0. A connection the user made has no
  // _reconnectedAt and also starts from 0. The steady clock keeps changes of the system time out
  // of this.
  if (!_reconnectedAt || now - *_reconnectedAt >= _reconnectPolicy.stableAfter) _reconnectAttempts = 0;
  _reconnectedAt.reset();

  bool enabled = true;
  try {
    enabled = co_await storage->getAutoReconnect();
  } catch (const std::exception& e) {
    DiagnosticLog::add(QStringLiteral("vpn.reconnect: setting unreadable, taken as on: ") + errorTextOf(e));
  }
  if (!self || series != _reconnectSeries) co_return;
  if (!enabled) {
    DiagnosticLog::add(QStringLiteral("vpn.reconnect: off"));
    co_return;
  }
  // A copy: a policy set meanwhile applies to the next series.
  const std::vector<std::chrono::milliseconds> delays = _reconnectPolicy.delays;
  // _reconnectAttempts is both the count of attempts made and the index of the next delay. With
  // delays of 1, 2 and 5 s the waits come in that order and the count ends at 3, which closes the
  // loop; an empty list means no attempt at all.
  while (_reconnectAttempts < delays.size()) {
    const std::chrono::milliseconds delay = delays[_reconnectAttempts];
    DiagnosticLog::add(QStringLiteral("vpn.reconnect: attempt %1/%2 in %3 ms")
                           .arg(_reconnectAttempts + 1)
                           .arg(delays.size())
                           .arg(delay.count()));
    co_await eventLoopDelay{delay};
    // A disconnect, a sign-out, a tap on connect or a newer loss took over.
    if (!self || series != _reconnectSeries) co_return;
    // An attempt without a network would only spend the series.
    if (!(co_await _waitForNetwork(series))) co_return;
    const bool active = co_await _subscriptionStillActive();
    if (!self || series != _reconnectSeries) co_return;
    if (!active) {
      DiagnosticLog::add(QStringLiteral("vpn.reconnect: the subscription is no longer active; stopped"));
      co_return;
    }
    // Counted before the connect, so an attempt that fails or is turned away at once still uses up
    // its delay and the loop must end. Waiting for a network above costs nothing.
    ++_reconnectAttempts;
    co_await _connectVpn();
    if (!self || series != _reconnectSeries) co_return;
    // The time is kept for the next loss, which measures by it whether this connection held. If
    // the connect failed, the loop goes on with the next delay, and the error _connectVpn set
    // stays visible until another attempt clears it.
    if (_state.connected) {
      _reconnectedAt = std::chrono::steady_clock::now();
      DiagnosticLog::add(QStringLiteral("vpn.reconnect: connected"));
      emit reconnected();
      co_return;
    }
  }
  DiagnosticLog::add(QStringLiteral("vpn.reconnect: gave up after %1 attempts").arg(delays.size()));
}

// Waits without a time limit until a network is there; false means solely that the screen is gone
// or the series was overtaken. The poll interval is read from the policy on each round, so a
// changed one applies at once, unlike the copied delays.
QCoro::Task<bool> HomeScreen::_waitForNetwork(int series) {
  QPointer<HomeScreen> self(this);
  bool told = false;
  while (!(co_await VpnService::hasUsableNetwork())) {
    if (!self || series != _reconnectSeries) co_return false;
    if (!told) DiagnosticLog::add(QStringLiteral("vpn.reconnect: waiting for a network with a default route"));
    told = true;
    co_await eventLoopDelay{_reconnectPolicy.networkPoll};
    if (!self || series != _reconnectSeries) co_return false;
  }
  if (told) DiagnosticLog::add(QStringLiteral("vpn.reconnect: a network is back"));
  // The last query was itself a wait, so ownership of the series is checked once more before the
  // caller goes on.
  co_return self && series == _reconnectSeries;
}

QCoro::Task<bool> HomeScreen::_subscriptionStillActive() {
  QPointer<HomeScreen> self(this);
  const std::shared_ptr<ApiService> api = _api;
  std::optional<nlohmann::json> subscription;
  try {
    subscription = co_await api->getCurrentSubscription();
  } catch (const std::exception& e) {
    // Unknown is not "ended": the attempt goes ahead.
    DiagnosticLog::add(QStringLiteral("vpn.reconnect: subscription check failed: ") + errorTextOf(e));
    co_return true;
  }
  if (!subscription || !subscription->is_object()) co_return true;
  const auto active = subscription->find("isActive");
  // Nothing but an explicit boolean false ends the series. {"isActive": false} gives false, while
  // a missing member, null or the string "false" lets the attempt go ahead.
  if (active == subscription->end() || !active->is_boolean() || active->get<bool>()) co_return true;
  // The ended subscription goes into the state so that the dashboard shows it; the caller then
  // stops the series.
  if (self) _update([&](State& s) { s.subscription = subscription; });
  co_return false;
}

void HomeScreen::_connectFromDashboard() {
  // The user's tap replaces a waiting series, which would otherwise connect on its own later, and
  // gives the next loss a full set of attempts. _connectVpn reports its own errors, so its task is
  // not awaited.
  _stopReconnecting();
  _connectVpn();
}

QCoro::Task<void> HomeScreen::_disconnectFromDashboard() {
  QPointer<HomeScreen> self(this);
  try {
    // The dashboard's callback drops this task, so nobody further up could catch what
    // _disconnectVpn rethrows; it has to end here, as a text in the error box.
    co_await _disconnectVpn();
  } catch (const std::exception& e) {
    const QString text = errorTextOf(e);
    DiagnosticLog::add(QStringLiteral("vpn.disconnect: failed ") + text);
    // The tunnel may still be up: the pill keeps "В сети" and the box says why.
    if (self) _update([&](State& s) { s.error = translated(kDisconnectFailed).arg(text); });
  }
}

void HomeScreen::_routingChanged() {
  // Without a connection there is nothing to tell, since the next connect reads the options
  // anyway. While connected, the note appears once however many options are changed, until
  // _connectVpn resets the flag.
  if (!_state.connected || _routingNoteShown) return;
  _routingNoteShown = true;
  VeskMessageBar::show(this, translated(kRoutingNextConnectMessage), kMessageDuration);
}

void HomeScreen::setThemeMode(ThemeMode mode) {
  // The mode is kept even without a settings tab, because _settingsInputs passes it to one built
  // later; a tab that exists gets it straight away.
  _themeMode = mode;
  if (_settings) _settings->setInputs(_settingsInputs());
}

SettingsScreen::Inputs HomeScreen::_settingsInputs() {
  // Designated initialisers must follow the order in which Inputs declares its fields, so a new
  // field goes in at its declared place. The values are those at the moment of the call.
  return {.api = _api,
          .themeMode = _themeMode,
          .onThemeModeChanged = _onThemeModeChanged,
          .onLogout = [this] { _logout(); },
          .onReload = [this] { _load(); },
          .config = _state.config,
          .onRoutingChanged = [this] { _routingChanged(); }};
}

QCoro::Task<void> HomeScreen::_logout() {
  QPointer<HomeScreen> self(this);
  const std::shared_ptr<StorageService> storage = _storage;
  // Both counters are raised before the first wait, so neither a waiting series nor a connect in
  // progress can bring the tunnel up behind the sign-out.
  _stopReconnecting();
  // A connect under way is called off; one that completes anyway stops what it started.
  ++_connectAttempt;
  if (_state.connected || _state.connecting) {
    // Nobody signed in would be left to see or stop a tunnel that stays up.
    DiagnosticLog::add(QStringLiteral("session.logout: stopping the tunnel"));
    _update([](State& s) { s.disconnecting = true; });
    try {
      co_await VpnService::stopVpn();
    } catch (const std::exception& e) {
      // A failed stop does not keep the user signed in: it is logged, and the sign-out goes on.
      DiagnosticLog::add(QStringLiteral("session.logout: stop failed ") + errorTextOf(e));
    }
    if (!self) co_return;
    _update([](State& s) {
      s.connected = false;
      s.disconnecting = false;
    });
  }
  // The core documents hold the VLESS id: they go with the session.
  VpnService::removeConfigFiles();
  try {
    co_await storage->clear();
  } catch (const std::exception& e) {
    const QString text = errorTextOf(e);
    DiagnosticLog::add(QStringLiteral("session.logout: failed ") + text);
    if (self) VeskMessageBar::show(this, translated(kLogoutFailed).arg(text), kMessageDuration);
    // If the storage cannot be cleared the token is still there, so the method leaves before _load
    // and the signed-in page stays. The tunnel and the core documents have been dealt with by
    // then.
    co_return;
  }
  if (!self) co_return;
  // The tab goes back to the first so that the next sign-in opens there. The token in _state is
  // left to _load, which finds none in the cleared storage, resets the session and so brings up
  // the landing page.
  _update([](State& s) {
    s.tabIndex = 0;
    s.connected = false;
  });
  co_await _load();
}

void HomeScreen::_selectTab(int index) {
  _update([index](State& s) { s.tabIndex = index; });
}

void HomeScreen::_openLogin() {
  auto* stack = NavigationStack::of(this);
  if (!stack) return;
  QPointer<HomeScreen> self(this);
  // The new screen gets services of its own, so what it does with them leaves this screen's _api
  // alone. On success the callback has _load read the session again; it holds the QPointer because
  // this screen may have gone by then.
  stack->push(new LoginScreen([self] { if (self) self->_load(); }, std::make_shared<ApiService>(_apiUrl),
                              std::make_shared<StorageService>(*_storage)));
}

void HomeScreen::_openRegister() {
  auto* stack = NavigationStack::of(this);
  if (!stack) return;
  QPointer<HomeScreen> self(this);
  stack->push(new RegisterScreen([self] { if (self) self->_load(); }, std::make_shared<ApiService>(_apiUrl),
                                 std::make_shared<StorageService>(*_storage)));
}

void HomeScreen::_rebuild() {
  // Loading comes before the token, so a refresh while signed in replaces the shell with the
  // loading page and builds it anew afterwards; tabIndex in the state is what brings the user back
  // to the same tab.
  const View view = _state.loading ? View::loading : _state.token ? View::signedIn : View::landing;
  // As long as the view stays the same its widgets are kept and only given new values, so an
  // ordinary state change does not rebuild the page. The loading and landing pages take nothing
  // from the state and need no refresh.
  if (view == _view && _current) {
    if (view == View::signedIn && _shell) {
      _shell->setSelectedIndex(_state.tabIndex);
      if (_dashboard) _dashboard->setInputs(_dashboardInputs());
    }
    return;
  }
  _view = view;
  // The keyboard moves to the new view when the old one had it, or nothing had it while this page showed.
  QWidget* focused = QApplication::focusWidget();
  // Focus and reason are read while the old page is still in place, since removing it can move the
  // focus. A widget focused outside the old page keeps the keyboard.
  const bool hadFocus = focused ? _current && _current->isAncestorOf(focused) : isVisible();
  const Qt::FocusReason reason = VeskKeyboardFocus::reasonToRestore(focused);
  QWidget* next = view == View::loading ? _buildLoading() : view == View::landing ? _buildLanding() : _buildSignedIn();
  _layout->addWidget(next);
  _layout->setCurrentWidget(next);
  if (_current) {
    _layout->removeWidget(_current);
    // The change may have been set off by a button on the old page, such as refresh, whose handler
    // is still running; deleteLater lets it return before the page is destroyed.
    _current->deleteLater();
  }
  _current = next;
  if (hadFocus) VeskFocusKeeper::focusInside(next, reason);
}

QWidget* HomeScreen::_buildLoading() {
  // Built without a parent, like the other pages; adding it to _layout in _rebuild makes this
  // screen its owner.
  auto* page = new GradientPage;
  page->setObjectName(QStringLiteral("homeLoading"));
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 36), 0, Qt::AlignHCenter);
  column->addSpacing(18);
  auto* name = new ThemedLabel(kProductName, [](const VeskTheme& t) { return t.text.headlineMedium.withWeight(800); });
  name->setAlignment(Qt::AlignCenter);
  column->addWidget(name);
  auto* loading = new ThemedLabel(translated(kLoadingText), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(withOpacity(t.colors.onSurfaceVariant, 0.75));
  });
  loading->setAlignment(Qt::AlignCenter);
  column->addWidget(loading);
  column->addStretch(1);
  return page;
}

QWidget* HomeScreen::_buildLanding() {
  auto* content = transparentColumn();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new VeskWordmark(28), 0, Qt::AlignLeft);
  auto* tagline = new ThemedLabel(kTagline, [](const VeskTheme& t) {
    return t.text.titleSmall.withWeight(700).withColor(t.colors.primary);
  });
  tagline->setObjectName(QStringLiteral("homeTagline"));
  column->addWidget(tagline);
  auto* pitch = new ThemedLabel(translated(kPitch), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(withOpacity(t.colors.onSurfaceVariant, 0.8));
  });
  pitch->setWordWrap(true);
  column->addWidget(pitch);
  column->addSpacing(12);
  auto* login = new VeskGradientButton([this] { _openLogin(); }, new VeskButtonLabel(translated(kLogin)), 52);
  login->setObjectName(QStringLiteral("homeLogin"));
  column->addWidget(login);
  auto* reg = new VeskButton(VeskButton::Kind::text, translated(kRegister));
  reg->setObjectName(QStringLiteral("homeRegister"));
  // Naming this as the context ends the connection with the screen, so the captured pointer is not
  // used after it.
  connect(reg, &QAbstractButton::clicked, this, [this] { _openRegister(); });
  column->addWidget(reg);

  auto* page = new GradientPage;
  page->setObjectName(QStringLiteral("homeLanding"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // authPage receives the finished column together with the greatest width it may take; the
  // gradient page around it fills the window.
  layout->addWidget(authPage(content, kCardMaxWidth, true));
  return page;
}

QWidget* HomeScreen::_buildDashboard() {
  auto* dashboard = new HomeDashboardTab(_dashboardInputs());
  // A new tab gets the counters the monitor holds now; otherwise it would show empty ones until
  // the next statsChanged.
  dashboard->setStats(_monitor->stats());
  _dashboard = dashboard;
  return dashboard;
}

HomeDashboardTab::Inputs HomeScreen::_dashboardInputs() {
  // _rebuild takes a fresh set for the existing tab after each state change, so a value the tab
  // should show has to be listed here. Connect and disconnect go through the dashboard wrappers,
  // which end a running series or catch errors, and not straight to _connectVpn and
  // _disconnectVpn.
  return {.api = _api,
          .config = _state.config,
          .currentSubscription = _state.subscription,
          .error = _state.error,
          .connecting = _state.connecting,
          .connected = _state.connected,
          .disconnecting = _state.disconnecting,
          .cancelling = _state.cancelling,
          .proxyAddress = _state.proxyAddress,
          .desktopProxyChanged = _state.desktopProxyChanged,
          .onConnect = [this] { _connectFromDashboard(); },
          .onDisconnect = [this] { _disconnectFromDashboard(); },
          .onCancel = [this] { _cancelConnect(); },
          .onRefresh = [this] { _load(); }};
}

QWidget* HomeScreen::_buildSignedIn() {
  MainShell::Inputs in;
  in.selectedIndex = _state.tabIndex;
  in.onTabSelected = [this](int i) { _selectTab(i); };
  // The tabs are handed over as functions that build them, so _dashboard and _settings can still
  // be unset while the shell exists; code that uses them checks first.
  in.homeTab = [this] { return _buildDashboard(); };
  in.settingsTab = [this] {
    auto* settings = new SettingsScreen(_settingsInputs(), std::make_shared<StorageService>(*_storage));
    _settings = settings;
    return settings;
  };
  auto* shell = new MainShell(std::move(in));
  _shell = shell;
  return shell;
}

}  // namespace vesk
