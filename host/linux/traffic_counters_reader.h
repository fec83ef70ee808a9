#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::linux_host {

// Where a running core offers its statistics: 127.0.0.1:port, the gRPC StatsService for xray and v2ray,
// the clash API (with its bearer secret) for sing-box.
struct StatsEndpoint {
  QString kind;
  int port = 0;
  QString secret;
};

struct TrafficTotals {
  std::int64_t rxBytes = 0;  // received through the proxy (downlink)
  std::int64_t txBytes = 0;  // sent (uplink)
};

// Reads a core's traffic totals without blocking: each read is answered once, through its callback, on
// the event loop, with nothing when the endpoint did not answer in time or answered something else.
class TrafficCountersReader : public QObject {
  Q_OBJECT

 public:
  explicit TrafficCountersReader(QObject* parent = nullptr);

  // `done` is called exactly once, unless this reader is deleted first (then never).
  void read(const StatsEndpoint& endpoint, std::chrono::milliseconds limit,
            std::function<void(std::optional<TrafficTotals>)> done);

 private:
  QNetworkAccessManager network_;
};

}  // namespace vesk::linux_host
