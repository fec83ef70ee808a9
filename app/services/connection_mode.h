#pragma once

#include <QList>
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

  static QString key(ConnectionMode mode) { return QLatin1String(mode == ConnectionMode::tun ? kTunKey : kProxyKey); }
  static std::optional<ConnectionMode> fromKey(const QString& key) {
    if (key == QLatin1String(kTunKey)) return ConnectionMode::tun;
    if (key == QLatin1String(kProxyKey)) return ConnectionMode::proxy;
    return std::nullopt;
  }
  // The mode a connection uses: the chosen one when the host offers it, otherwise the host's first (its
  // default); the full tunnel when the host offers none.
  static ConnectionMode effective(std::optional<ConnectionMode> chosen, const QList<ConnectionMode>& offered) {
    if (chosen && offered.contains(*chosen)) return *chosen;
    return offered.isEmpty() ? ConnectionMode::tun : offered.first();
  }
};

}  // namespace vesk
