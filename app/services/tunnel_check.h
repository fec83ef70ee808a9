#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vesk {

// Whether the tunnel carries traffic: one small request to an address whose packets the tunnel carries (in
// full-tunnel mode the backend's own origin; in proxy mode the same, sent through the core's HTTP inbound). Any
// HTTP answer, whatever its status, proves that bytes went
// both ways; only a transport failure or silence counts against the tunnel.
class TunnelCheck {
 public:
  static constexpr std::chrono::milliseconds kTimeout{5000};
  // The path asked for: small, public, and served by the backend without a session.
  static constexpr char kPath[] = "/api/subscription/plans";

  // Nothing when the request got an answer, otherwise why not, in words for the user.
  static QCoro::Task<std::optional<QString>> probe(QUrl url, std::chrono::milliseconds timeout = kTimeout,
                                                   std::optional<QNetworkProxy> proxy = std::nullopt);
  // The address to probe for a backend origin.
  static QUrl urlFor(const QString& apiOrigin);
};

}  // namespace vesk
