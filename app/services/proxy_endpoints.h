#pragma once

#include <QString>

namespace vesk {

// The loopback ports of a proxy-mode start: the HTTP and SOCKS inbounds the desktop points at and the
// core's statistics endpoint, drawn free for each start (a fixed port collides with other programs).
struct ProxyEndpoints {
  static constexpr char kListenAddress[] = "127.0.0.1";
  static constexpr int kStatsSecretLength = 24;

  int httpPort = 0;
  int socksPort = 0;
  int statsPort = 0;
  // The bearer secret of sing-box's statistics API; letters and digits.
  QString statsSecret;

  // Three distinct ports that nothing listens on now, each held until all are chosen, and a fresh
  // secret from the system's secure generator. Throws AppError when the system gives no port.
  static ProxyEndpoints pickFree();

  // "127.0.0.1:<httpPort>".
  QString httpAddress() const;
};

}  // namespace vesk
