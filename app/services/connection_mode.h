#pragma once

#include <QString>
#include <optional>

namespace vesk {

// How a connection carries the computer's traffic: the full tunnel (an adapter and routes, every program;
// needs administrator rights) or the system proxy (the core alone on loopback ports that the desktop's
// proxy setting points at; programs that follow that setting).
enum class ConnectionMode { tun, proxy };

struct ConnectionModes {
  static constexpr char kTunKey[] = "tun";
  static constexpr char kProxyKey[] = "proxy";

  // Whether this system can build the full tunnel at all: Windows only for now.
  static constexpr bool tunAvailable() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
  }
  // The full tunnel where it exists, the system proxy elsewhere.
  static constexpr ConnectionMode defaultMode() { return tunAvailable() ? ConnectionMode::tun : ConnectionMode::proxy; }
  // The mode a connection uses for a stored choice: the system proxy where the tunnel does not exist.
  static ConnectionMode effective(ConnectionMode chosen) { return tunAvailable() ? chosen : ConnectionMode::proxy; }

  static QString key(ConnectionMode mode) { return QLatin1String(mode == ConnectionMode::tun ? kTunKey : kProxyKey); }
  static std::optional<ConnectionMode> fromKey(const QString& key) {
    if (key == QLatin1String(kTunKey)) return ConnectionMode::tun;
    if (key == QLatin1String(kProxyKey)) return ConnectionMode::proxy;
    return std::nullopt;
  }
};

}  // namespace vesk
