#pragma once

// What the controller changed on the machine, written down before each change so that the next
// start of the host can undo it after a crash. The file is data the host wrote itself, but it is
// read as untrusted input: bounded size, canonical IPv4 only, taken whole or not at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr std::size_t kJournalMaxBytes = 64 * 1024;
inline constexpr std::size_t kJournalMaxEntries = 256;

struct NetworkJournal {
  struct Core {
    std::string name;  // "sing-box", "xray" or "tun2socks"
    std::uint32_t processId = 0;
    std::uint64_t creationTime = 0;  // FILETIME of the process' creation
    bool operator==(const Core&) const = default;
  };
  struct Route {
    Ipv4Address destination{};
    Ipv4Address mask{};
    Ipv4Address gateway{};
    bool operator==(const Route&) const = default;
  };
  // One half of the IPv6 address space routed onto the tunnel adapter (the Xray path's leak guard):
  // ::/1 or 8000::/1, on-link, on the interface with this LUID.
  struct Ipv6GuardRoute {
    bool upperHalf = false;  // 8000::/1
    std::uint64_t interfaceLuid = 0;
    bool operator==(const Ipv6GuardRoute&) const = default;
  };
  struct SavedProxy {
    std::uint32_t proxyEnable = 0;
    std::wstring proxyServer;
    std::wstring proxyOverride;
    std::uint32_t autoDetect = 0;
    bool operator==(const SavedProxy&) const = default;
  };

  std::vector<Core> cores;
  std::vector<Route> routes;
  std::vector<Ipv6GuardRoute> ipv6Routes;
  std::optional<SavedProxy> proxy;
  std::vector<std::wstring> dnsAliases;

  bool empty() const { return cores.empty() && routes.empty() && ipv6Routes.empty() && !proxy && dnsAliases.empty(); }
  bool operator==(const NetworkJournal&) const = default;
};

// The routes the controller adds, the only ones a replay deletes: a server's host route (mask
// 255.255.255.255, a destination and a next hop that are neither 0.0.0.0 nor 255.255.255.255), and the
// tunnel's default route (0.0.0.0 mask 0.0.0.0 through the tunnel's own next hop, kTunnelNextHop). The
// machine's default route goes through its physical gateway, so it is never one of them.
bool IsControllerRoute(const NetworkJournal::Route& route);

// One line per entry after a version line; texts as hexadecimal UTF-8.
std::string FormatJournal(const NetworkJournal& journal);

// The whole journal, or nothing when any line is unknown, malformed, out of range, not canonical
// IPv4, or the text is larger than kJournalMaxBytes or holds more than kJournalMaxEntries entries.
std::optional<NetworkJournal> ParseJournal(std::string_view text);

}  // namespace vesk::controller
