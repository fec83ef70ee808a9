#pragma once

// The Xray path's leak guard. tun2socks' adapter carries IPv4 only, so while the tunnel is up IPv6 would
// leave by the physical adapter with the user's own address. The two halves of the IPv6 space (::/1 and
// 8000::/1) are routed on-link onto the tunnel adapter: more specific than any default route, they take
// every global IPv6 destination into the tunnel, where nothing leaves but what the core carries.
// Link-local and multicast traffic keeps its own, more specific routes.

#include <vector>

#include "host/controller/controller_state.h"
#include "host/controller/network_journal.h"
#include "host/controller/system_api.h"
#include "host/controller/tunnel_network.h"

namespace vesk::controller {

// The start's failure code when the adapter takes no IPv6 route while the machine has IPv6 to leak.
inline constexpr char kIpv6GuardFailed[] = "ipv6_guard_failed";

// Adds both routes onto `adapter`, each written down in the journal and the record before it is made.
// When the adapter has no IPv6 and no interface outside tunnels has an IPv6 default route, nothing can
// leak and nothing is added: true. False, with lastFailureCode kIpv6GuardFailed or kJournalWriteFailed,
// otherwise; what was added stays recorded for StopAll.
bool AddIpv6Guard(ControllerState& state, SystemApi& api, const TunnelAdapter& adapter);

// Deletes the routes the record holds; the record forgets them before the first call.
void RemoveIpv6Guard(TunnelRecord& record, SystemApi& api);

// Of `routes`, those the IPv6 table still holds; all of them when it cannot be read.
std::vector<NetworkJournal::Ipv6GuardRoute> Ipv6GuardRoutesStillPresent(
    SystemApi& api, const std::vector<NetworkJournal::Ipv6GuardRoute>& routes);

// Deletes a journal's guard route, only while its interface is a tunnel adapter (Wintun, or our alias):
// the same two routes on another VPN's adapter are that VPN's. False when it is not ours.
bool DeleteIpv6GuardRoute(SystemApi& api, const NetworkJournal::Ipv6GuardRoute& route);

// "::/1 on interface <luid>" for the replay's lines.
std::string Ipv6GuardRouteText(const NetworkJournal::Ipv6GuardRoute& route);

}  // namespace vesk::controller
