#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/services/vpn_traffic_stats.h"

namespace vesk {

class ApiService;
class DisconnectButton;
class ProxyAddressPanel;
class ShieldIcon;
class SubscriptionBanner;
class ThemedLabel;
class TrafficStrip;
class VeskButton;
class VeskErrorBox;
class VeskGradientButton;
class VeskStatusPill;

// The first tab of the signed-in shell: the tunnel's status, the days left on the subscription, the last
// error, connect or disconnect, live counters while connected, and the way to the subscription screen for
// a device without a configuration. The home screen owns the session, the connection and its counters and
// hands them in; the tab only shows them.
class HomeDashboardTab : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::shared_ptr<ApiService> api;
    std::optional<QString> config;
    std::optional<nlohmann::json> currentSubscription;
    std::optional<QString> error;
    bool connecting = false;
    bool connected = false;
    bool disconnecting = false;  // the disconnect runs: "Отключиться" is inert
    bool cancelling = false;     // the connect was cancelled and winds down: "Отменить" is inert
    // Proxy mode: the core's HTTP proxy address while connected (empty in full-tunnel mode), and whether
    // the desktop's proxy setting points at it.
    QString proxyAddress;
    bool desktopProxyChanged = false;
    std::function<void()> onConnect, onDisconnect, onCancel, onRefresh;
  };

  static constexpr qreal kCardMaxWidth = 440;
  static constexpr quint32 kConnectedGreen = 0xFF10B981;
  static constexpr quint32 kConnectedTitleGreen = 0xFF059669;

  explicit HomeDashboardTab(Inputs inputs, QWidget* parent = nullptr);
  ~HomeDashboardTab() override;

  // The home screen's rebuild.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _inputs; }

  // The tunnel's counters as the connection's monitor read them; shown while connected.
  void setStats(const VpnTrafficStats& stats);
  const VpnTrafficStats& stats() const { return _stats; }

  static QString _formatBytes(qint64 n);
  static QString _formatPackets(qint64 n);
  // The banner text for the current subscription's "expiresAt", or nothing.
  std::optional<QString> _subscriptionBanner() const;
  std::optional<QString> _subscriptionBanner(const QDateTime& now) const;

 private:
  QWidget* _buildConnectionBlock();
  QWidget* _buildNoSubscriptionBlock();
  void _refresh();
  void _showStats();
  void _tapConnect();
  void _openSubscription();

  Inputs _inputs;
  VpnTrafficStats _stats;

  VeskStatusPill* _status = nullptr;
  SubscriptionBanner* _banner = nullptr;
  VeskErrorBox* _error = nullptr;
  QWidget* _connectionBlock = nullptr;
  QWidget* _noSubscriptionBlock = nullptr;
  ShieldIcon* _shield = nullptr;
  ThemedLabel* _title = nullptr;
  ThemedLabel* _hint = nullptr;
  TrafficStrip* _strip = nullptr;
  ProxyAddressPanel* _proxy = nullptr;
  VeskGradientButton* _connect = nullptr;
  DisconnectButton* _disconnect = nullptr;
  VeskButton* _cancel = nullptr;
  bool _spinnerShown = false;
};

}  // namespace vesk
