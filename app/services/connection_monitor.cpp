#include "app/services/connection_monitor.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/foundation/event_loop_delay.h"
#include "app/services/diagnostic_log.h"
#include "app/services/vpn_service.h"

namespace vesk {

ConnectionMonitor::ConnectionMonitor(Check check, QObject* parent) : QObject(parent), _check(std::move(check)) {
  connect(&_poll, &QTimer::timeout, this, &ConnectionMonitor::_tick);
  _checkTimer.setSingleShot(true);
  connect(&_checkTimer, &QTimer::timeout, this, [this] {
    // Data arrived through the tunnel since the last check: it carries traffic, no request needed.
    if (_stats.rxBytes > _rxAtCheck) {
      _rxAtCheck = _stats.rxBytes;
      _checkTimer.start(_timing.checkPeriod);
      return;
    }
    _runCheck("period");
  });
}

ConnectionMonitor::~ConnectionMonitor() = default;

void ConnectionMonitor::setTiming(Timing timing) { _timing = timing; }

void ConnectionMonitor::setConnected(bool connected) {
  if (connected == _connected) return;
  _connected = connected;
  ++_generation;
  _checkRunning = false;
  _checkTimer.stop();
  _rxAtCheck = 0;
  _readsDone = 0;
  _setStats(kNoTrafficStats);
  if (!connected) {
    _poll.stop();
    return;
  }
  _lastTick = std::chrono::steady_clock::now();
  _poll.start(_timing.period);
  _read();
  _runCheck("start");
}

void ConnectionMonitor::_tick() {
  const auto now = std::chrono::steady_clock::now();
  const auto late = now - _lastTick - _timing.period;
  _lastTick = now;
  if (late >= _timing.sleepGap) {
    DiagnosticLog::add(QStringLiteral("vpn.watch: resumed after %1 s")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(late).count()));
    _runCheck("resume");
  }
  _read();
}

QCoro::Task<void> ConnectionMonitor::_read() {
  QPointer<ConnectionMonitor> self(this);
  const int generation = _generation;
  const VpnTrafficReading reading = co_await VpnService::readTraffic();
  if (!self || generation != _generation) co_return;
  ++_readsDone;
  if (reading.connectionLost) {
    _lose(*reading.connectionLost, false);
    co_return;
  }
  _setStats(reading.stats);
  if (reading.networkChanged) {
    DiagnosticLog::add(QStringLiteral("vpn.watch: the host moved the server routes to a new gateway"));
    _runCheck("network");
  }
}

QCoro::Task<void> ConnectionMonitor::_runCheck(const char* why) {
  // One check at a time; the running one covers the new reason too.
  if (_checkRunning || !_check) co_return;
  QPointer<ConnectionMonitor> self(this);
  const int generation = _generation;
  _checkRunning = true;
  _checkTimer.stop();
  // Received bytes when the first request failed, once a read had come back by then.
  std::optional<qint64> rxAtFailure;
  std::optional<QString> failure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    failure = co_await _check();
    if (!self || generation != _generation) co_return;
    if (!failure) break;
    DiagnosticLog::add(QStringLiteral("vpn.check: %1 attempt %2 failed: %3")
                           .arg(QLatin1String(why))
                           .arg(attempt)
                           .arg(*failure));
    if (attempt == 1) {
      if (_readsDone > 0) rxAtFailure = _stats.rxBytes;
      co_await eventLoopDelay{_timing.checkRetry};
      if (!self || generation != _generation) co_return;
    }
  }
  _checkRunning = false;
  // The request went unanswered, yet data came back through the tunnel meanwhile: it carries traffic, and
  // the check's own address is what is down.
  if (failure && rxAtFailure && _stats.rxBytes > *rxAtFailure) {
    DiagnosticLog::add(QStringLiteral("vpn.check: no answer, but data keeps arriving through the tunnel"));
    failure.reset();
  }
  if (failure) {
    _lose(QCoreApplication::translate("ConnectionMonitor", kNoTrafficText).arg(*failure), true);
    co_return;
  }
  _rxAtCheck = _stats.rxBytes;
  _checkTimer.start(_timing.checkPeriod);
}

void ConnectionMonitor::_lose(const QString& message, bool tunnelStillUp) {
  // Once per connection: the owner sets it down (or up again) in answer.
  setConnected(false);
  emit connectionLost(message, tunnelStillUp);
}

void ConnectionMonitor::_setStats(const VpnTrafficStats& stats) {
  if (stats == _stats) return;
  _stats = stats;
  emit statsChanged(_stats);
}

}  // namespace vesk
