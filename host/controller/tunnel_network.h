#pragma once

// The tunnel adapter, the physical interface and its gateway, the adapter's address and DNS servers,
// the host routes that keep the server on the physical gateway, the default route, and their removal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kWintunDescription[] = L"Wintun";
inline constexpr wchar_t kProbeAddress[] = L"1.1.1.1";
inline constexpr wchar_t kPrimaryDns[] = L"1.1.1.1";
inline constexpr wchar_t kSecondaryDns[] = L"8.8.8.8";
inline constexpr wchar_t kTunnelAddress[] = L"10.252.252.2";
inline constexpr wchar_t kTunnelMask[] = L"255.255.255.252";
inline constexpr wchar_t kTunnelNextHop[] = L"10.252.252.1";
inline constexpr wchar_t kHostRouteMask[] = L"255.255.255.255";
inline constexpr std::uint32_t kDnsCommandWaitMs = 8000;
inline constexpr int kAddressAttempts = 10;
inline constexpr std::uint32_t kAddressAttemptPauseMs = 350;
inline constexpr int kRouteApiAttempts = 3;
inline constexpr int kDefaultRouteChecks = 12;
inline constexpr std::uint32_t kDefaultRouteCheckPauseMs = 200;
inline constexpr int kSingBoxAdapterAttempts = 80;
inline constexpr std::uint32_t kSingBoxAdapterPauseMs = 400;

// Failure codes left in lastFailureCode by ConfigureTunnel.
inline constexpr char kInvalidArgs[] = "invalid_args";
inline constexpr char kNoIpv4Gateway[] = "no_ipv4_gateway";
inline constexpr char kTunInterfaceNotUp[] = "tun_interface_not_up";
inline constexpr char kTunResolveFailed[] = "tun_resolve_failed";
inline constexpr char kIpv4DefaultRouteFailed[] = "ipv4_default_route_failed";
// A "stopVpn" arrived while the start was waiting.
inline constexpr char kStartCancelled[] = "cancelled";

struct TunnelAdapter {
  std::uint64_t luid = 0;
  std::uint32_t index = 0;
};

// Interface status sets.
bool IsActiveStatus(std::uint32_t operStatus);
bool IsPresentStatus(std::uint32_t operStatus);

// An alias may go into a command line only without a double quote and without & | < > ^ %.
bool IsCommandSafeAlias(std::wstring_view alias);

// The server addresses that may reach a command line: those that parse as IPv4, rewritten in
// canonical dotted form, in list order (duplicates kept); empty and malformed entries are skipped.
std::vector<std::wstring> CommandSafeAddresses(const std::vector<std::wstring>& servers);

// The tunnel adapter, never one whose index is among `ignored` (adapters that existed before our core
// was started: another VPN's, or one a core left behind).
std::optional<TunnelAdapter> FindTunnelAdapter(SystemApi& api, std::span<const std::uint32_t> ignored = {});
// The indexes of every interface now present; empty when the table cannot be read.
std::vector<std::uint32_t> InterfaceIndexes(SystemApi& api);
// The interface's alias; "VeskVPN" when it cannot be read, is empty or is not command-safe.
std::wstring AliasForLuid(SystemApi& api, std::uint64_t luid);
// Friendly name of the interface that carries traffic to 1.1.1.1; empty when none is up.
std::wstring FindPhysicalAlias(SystemApi& api);
// The physical IPv4 gateway: the adapter's gateway list, the interface's default route, then the
// lowest-metric default route outside any tunnel.
std::optional<std::wstring> FindGateway(SystemApi& api, const std::wstring& alias);
// The physical interface and its IPv4 gateway as they are now.
struct PhysicalNetwork {
  std::wstring alias;
  std::wstring gateway;  // dotted IPv4
};
// Like FindPhysicalAlias and FindGateway, but never through a tunnel (ours or any Wintun adapter), so it
// also answers while our tunnel carries the default route: the interface that carries traffic to
// 1.1.1.1 when that is no tunnel, else the one with the lowest-metric default route outside tunnels; its
// gateway as FindGateway finds it. None when no physical interface that is up has an IPv4 gateway.
// Reads the interface, adapter and route tables once each.
std::optional<PhysicalNetwork> FindPhysicalNetwork(SystemApi& api);

// Written down in the record's journal before the command runs; not run when that failed.
void SetTunnelDns(ControllerState& state, SystemApi& api, const std::wstring& alias);
// A host route to `address` through `gateway`, written down in the journal first; false, and no
// command, when that failed.
bool AddHostRoute(ControllerState& state, SystemApi& api, const std::wstring& address, const std::wstring& gateway);
// Deletes the host route to `address` through `gateway` and no other route to it.
std::wstring HostRouteDelete(const std::wstring& address, const std::wstring& gateway);

// sing-box path: host routes to the servers through the gateway, recorded for CleanupRoutes.
bool AddBypassRoutes(ControllerState& state, SystemApi& api, const std::vector<std::wstring>& servers,
                     const std::wstring& alias, const std::wstring& gateway);
// tun2socks path: address, DNS servers, host routes and default route. On false, lastFailureCode
// (and for the default route lastFailureDetail) say why; routes added before a cancellation stay
// recorded for StopAll, otherwise none is left recorded.
bool ConfigureTunnel(ControllerState& state, SystemApi& api, const std::wstring& alias,
                     const std::vector<std::wstring>& servers);
// Removes the default route and the host routes the bookkeeping holds. The bookkeeping is emptied
// before the first command, so a call answered during one of them cannot see it half removed.
void CleanupRoutes(TunnelRecord& record, SystemApi& api);

enum class AdapterWaitOutcome { kFound, kCoreExited, kTimedOut, kCancelled };
struct AdapterWaitResult {
  AdapterWaitOutcome outcome = AdapterWaitOutcome::kTimedOut;
  std::uint32_t exitCode = 0;  // with kCoreExited
};
// sing-box's adapter wait: up to 80 attempts, each checking for a cancellation, that sing-box still
// runs, then looking for an adapter that appeared after the launch, then pumping 400 ms. It stops
// nothing; the caller runs StopAll on failure.
AdapterWaitResult WaitForSingBoxAdapter(ControllerState& state, SystemApi& api);

}  // namespace vesk::controller
