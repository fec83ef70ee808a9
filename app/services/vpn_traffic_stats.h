#pragma once

#include <cstdint>

namespace vesk {

// Byte and packet counters of the tunnel since it came up (the adapter's, or in proxy mode the core's own
// byte totals with no packet counts); all zero stands for no figures.
struct VpnTrafficStats {
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;
  std::int64_t rxPackets = 0;
  std::int64_t txPackets = 0;
  // False when the host has no figures for this connection (a core without statistics): shown as
  // unavailable, never as zeros.
  bool available = true;

  friend bool operator==(const VpnTrafficStats&, const VpnTrafficStats&) = default;
};

// The record returned whenever no figures can be read.
inline constexpr VpnTrafficStats kNoTrafficStats{};

}  // namespace vesk
