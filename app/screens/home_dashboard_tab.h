#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/services/vpn_traffic_stats.h"

namespace vesk {

class ApiService;
class DisconnectButton;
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
// a device without a configuration. The home screen owns the session and the connection and hands the
// results in; the tab itself only polls the counters, once a period while it is shown and connected.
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
    std::function<void()> onConnect, onDisconnect, onRefresh;
    // The host reported the tunnel gone while connected (a core ended); the argument is the text to show.
    std::function<void(const QString& message)> onConnectionLost;
  };

  static constexpr std::chrono::milliseconds kPollPeriod{1000};
  static constexpr qreal kCardMaxWidth = 440;
  static constexpr quint32 kConnectedGreen = 0xFF10B981;
  static constexpr quint32 kConnectedTitleGreen = 0xFF059669;

  explicit HomeDashboardTab(Inputs inputs, QWidget* parent = nullptr, std::chrono::milliseconds pollPeriod = kPollPeriod);
  ~HomeDashboardTab() override;

  // The home screen's rebuild. Touches the polling only when `connected` changed.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _inputs; }

  bool isPolling() const { return _statsTimer.isActive(); }
  const VpnTrafficStats& stats() const { return _stats; }

  static QString _formatBytes(qint64 n);
  static QString _formatPackets(qint64 n);
  // The banner text for the current subscription's "expiresAt", or nothing.
  std::optional<QString> _subscriptionBanner() const;
  std::optional<QString> _subscriptionBanner(const QDateTime& now) const;

  // Starts or stops polling according to `connected`; stopping resets the counters to zero.
  void _syncStatsTimer();
  // One read of the counters; the result is dropped when the tab has left the screen meanwhile. A read
  // that finds the tunnel gone while connected goes to onConnectionLost instead.
  QCoro::Task<void> _pollTraffic();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* _buildConnectionBlock();
  QWidget* _buildNoSubscriptionBlock();
  void _refresh();
  void _showStats();
  bool _inViewTree() const;
  void _tapConnect();
  void _openSubscription();

  Inputs _inputs;
  VpnTrafficStats _stats;
  QTimer _statsTimer;

  VeskStatusPill* _status = nullptr;
  SubscriptionBanner* _banner = nullptr;
  VeskErrorBox* _error = nullptr;
  QWidget* _connectionBlock = nullptr;
  QWidget* _noSubscriptionBlock = nullptr;
  ShieldIcon* _shield = nullptr;
  ThemedLabel* _title = nullptr;
  ThemedLabel* _hint = nullptr;
  TrafficStrip* _strip = nullptr;
  VeskGradientButton* _connect = nullptr;
  DisconnectButton* _disconnect = nullptr;
  bool _spinnerShown = false;
};

}  // namespace vesk
