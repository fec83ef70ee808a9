#pragma once

#include <cstdint>

namespace vesk {

// Byte and packet counters of the tunnel adapter since it came up; all zero stands for no figures.
struct VpnTrafficStats {
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;
  std::int64_t rxPackets = 0;
  std::int64_t txPackets = 0;

  friend bool operator==(const VpnTrafficStats&, const VpnTrafficStats&) = default;
};

// The record returned whenever no figures can be read.
inline constexpr VpnTrafficStats kNoTrafficStats{};

}  // namespace vesk
