#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/services/vpn_traffic_stats.h"

namespace vesk {

// Watches the tunnel while it is up, whatever the window shows: reads the host's counters once a period
// (the host reports a core that ended through them) and checks from time to time that the tunnel still
// carries traffic: right after the start, after the machine woke from sleep, after the host moved the
// server routes to a new gateway, and every `checkPeriod` in which nothing arrived through the tunnel. A check
// whose request fails twice gives the tunnel up, unless data arrived through it meanwhile.
// Reports a loss once per connection; answers that come back for an earlier connection are dropped.
class ConnectionMonitor : public QObject {
  Q_OBJECT

 public:
  // Nothing when the tunnel carried the check's request, otherwise why not.
  using Check = std::function<QCoro::Task<std::optional<QString>>()>;

  struct Timing {
    std::chrono::milliseconds period{1000};
    std::chrono::milliseconds checkPeriod{std::chrono::seconds(30)};
    // A failed check is tried once more after this pause before the tunnel is given up.
    std::chrono::milliseconds checkRetry{std::chrono::seconds(2)};
    // A period that took this much longer than it should means the machine slept in between.
    std::chrono::milliseconds sleepGap{std::chrono::seconds(10)};
  };

  static constexpr char kNoTrafficText[] =
      QT_TRANSLATE_NOOP("ConnectionMonitor", "Соединение не передаёт данные: %1.");

  explicit ConnectionMonitor(Check check, QObject* parent = nullptr);
  ~ConnectionMonitor() override;

  // Follows the connection: on a change to connected, reads the counters at once, then once a period, and
  // checks the tunnel; on a change to disconnected, stops and shows zeros.
  void setConnected(bool connected);
  void setTiming(Timing timing);
  void setCheck(Check check) { _check = std::move(check); }
  bool isWatching() const { return _connected; }
  const VpnTrafficStats& stats() const { return _stats; }

 signals:
  void statsChanged(const VpnTrafficStats& stats);
  // The tunnel is gone: `message` is the text to show; `tunnelStillUp` when the host still runs it (a tunnel
  // that stopped carrying traffic) and it has to be stopped, false when the host has torn it down already.
  void connectionLost(const QString& message, bool tunnelStillUp);

 private:
  QCoro::Task<void> _read();
  QCoro::Task<void> _runCheck(const char* why);
  void _tick();
  void _lose(const QString& message, bool tunnelStillUp);
  void _setStats(const VpnTrafficStats& stats);

  Check _check;
  Timing _timing;
  QTimer _poll;
  QTimer _checkTimer;
  bool _connected = false;
  // Bumped at every change of connection: work begun for an earlier one sees it and stops.
  int _generation = 0;
  bool _checkRunning = false;
  VpnTrafficStats _stats;
  // Received bytes at the last check: a tunnel through which data keeps arriving needs no request.
  qint64 _rxAtCheck = 0;
  // Counter reads of this connection that came back.
  int _readsDone = 0;
  std::chrono::steady_clock::time_point _lastTick;
};

}  // namespace vesk
