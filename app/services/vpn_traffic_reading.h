#pragma once

#include <QString>
#include <optional>

#include "app/services/vpn_traffic_stats.h"

namespace vesk {

// One answer of "getVpnTrafficStats": the counters, and whether the host found the tunnel gone.
struct VpnTrafficReading {
  VpnTrafficStats stats;
  // The text to show when the host reports "connected": false (a core ended; the host has already torn
  // the tunnel down); none for an ordinary answer.
  std::optional<QString> connectionLost;
  // The host moved the server routes to a new gateway since the last answer: the tunnel is worth a check.
  bool networkChanged = false;
};

}  // namespace vesk
