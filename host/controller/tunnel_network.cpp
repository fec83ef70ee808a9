#include "host/controller/tunnel_network.h"

#include <algorithm>
#include <utility>

#include "host/controller/core_processes.h"
#include "host/controller/ipv6_guard.h"
#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kPhysicalAliasBufferBytes = 15000;
constexpr std::uint32_t kGatewayBufferBytes = 32000;
constexpr std::uint32_t kSkipFlags = win::kGaaFlagSkipAnycast | win::kGaaFlagSkipMulticast | win::kGaaFlagSkipDnsServer;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// GetAdaptersAddresses with one retry at the size the call asks for; empty on failure.
std::vector<AdapterRecord> AdapterRecords(SystemApi& api, std::uint32_t flags, std::uint32_t firstBufferBytes) {
  std::vector<AdapterRecord> adapters;
  std::uint32_t size = firstBufferBytes;
  std::uint32_t rc = api.GetAdaptersAddresses(flags, size, adapters);
  if (rc == win::kErrorBufferOverflow) {
    adapters.clear();
    rc = api.GetAdaptersAddresses(flags, size, adapters);
  }
  if (rc != win::kErrorSuccess) adapters.clear();
  return adapters;
}

bool IsIpv4DefaultRoute(const ForwardRow& row) {
  return row.destinationIsIpv4 && row.prefixLength == 0 && row.destination == Ipv4Address{};
}

bool HasIpv4NextHop(const ForwardRow& row) { return row.nextHopIsIpv4 && row.nextHop != Ipv4Address{}; }

// Of rows with a Wintun description, the highest index (later row on ties); none when that is 0.
std::optional<TunnelAdapter> HighestWintun(const std::vector<InterfaceRow>& rows, bool (*statusOk)(std::uint32_t)) {
  const InterfaceRow* best = nullptr;
  for (const InterfaceRow& row : rows) {
    if (!statusOk(row.operStatus) || !ContainsIgnoreCase(row.description, kWintunDescription)) continue;
    if (best == nullptr || row.interfaceIndex >= best->interfaceIndex) best = &row;
  }
  if (best == nullptr || best->interfaceIndex == 0) return std::nullopt;
  return TunnelAdapter{best->interfaceLuid, best->interfaceIndex};
}

std::optional<TunnelAdapter> FirstWithTunnelAlias(const std::vector<InterfaceRow>& rows,
                                                  bool (*statusOk)(std::uint32_t)) {
  for (const InterfaceRow& row : rows) {
    if (statusOk(row.operStatus) && EqualsIgnoreCase(row.alias, kTunnelAlias)) {
      return TunnelAdapter{row.interfaceLuid, row.interfaceIndex};
    }
  }
  return std::nullopt;
}

bool IsTunnelInterface(SystemApi& api, std::uint32_t index) {
  InterfaceRow row;
  row.interfaceIndex = index;
  if (api.GetIfEntry2(row) != win::kErrorSuccess) return false;
  return ContainsIgnoreCase(row.description, kWintunDescription) || ContainsIgnoreCase(row.alias, kTunnelAlias);
}

void Fail(ControllerState& state, const char* code, std::string detail = {}) {
  state.lastFailureCode = code;
  state.lastFailureDetail = std::move(detail);
}

// Checked after each wait: a "stopVpn" answered during it asked the start to stop.
bool Cancelled(ControllerState& state) {
  if (!state.cancelRequested) return false;
  Fail(state, kStartCancelled);
  return true;
}

bool IsIgnored(std::span<const std::uint32_t> ignored, std::uint32_t index) {
  return std::find(ignored.begin(), ignored.end(), index) != ignored.end();
}

bool AdapterIsUp(SystemApi& api, std::span<const std::uint32_t> ignored) {
  const auto adapter = FindTunnelAdapter(api, ignored);
  if (!adapter) return false;
  InterfaceRow row;
  row.interfaceLuid = adapter->luid;
  return api.GetIfEntry2(row) == win::kErrorSuccess && row.operStatus == win::kIfOperStatusUp;
}

bool DefaultRouteOnAdapter(SystemApi& api, std::span<const std::uint32_t> ignored) {
  const auto adapter = FindTunnelAdapter(api, ignored);
  if (!adapter) return false;
  std::vector<ForwardRow> rows;
  if (api.GetIpForwardTable2(rows) != win::kErrorSuccess) return false;
  for (const ForwardRow& row : rows) {
    const bool onAdapter = row.interfaceIndex == adapter->index || row.interfaceLuid == adapter->luid;
    if (onAdapter && IsIpv4DefaultRoute(row)) return true;
  }
  return false;
}

// The journal learns of each route before its command runs; false (and no entry) when it could not.
bool AddRouteToJournal(ControllerState& record, SystemApi& api, const std::wstring& destination, const wchar_t* mask,
                       const std::wstring& gateway) {
  const auto destinationAddress = ParseIpv4(destination);
  const auto maskAddress = ParseIpv4(mask);
  const auto gatewayAddress = ParseIpv4(gateway);
  if (!destinationAddress || !maskAddress || !gatewayAddress) return false;
  record.journal.routes.push_back({*destinationAddress, *maskAddress, *gatewayAddress});
  if (JournalBeforeChange(record, api)) return true;
  record.journal.routes.pop_back();
  return false;
}

// Checked after each journal write of ConfigureTunnel.
bool JournalFailed(ControllerState& state) {
  if (!state.journalWriteFailed) return false;
  Fail(state, kJournalWriteFailed);
  return true;
}

}  // namespace

bool AddHostRoute(ControllerState& record, SystemApi& api, const std::wstring& address, const std::wstring& gateway) {
  if (!AddRouteToJournal(record, api, address, kHostRouteMask, gateway)) return false;
  RunHidden(api, L"route add " + address + L" mask " + kHostRouteMask + L" " + gateway);
  return true;
}

std::wstring HostRouteDelete(const std::wstring& address, const std::wstring& gateway) {
  return L"route delete " + address + L" mask " + kHostRouteMask + L" " + gateway;
}

bool IsActiveStatus(std::uint32_t operStatus) {
  return operStatus == win::kIfOperStatusUp || operStatus == win::kIfOperStatusTesting ||
         operStatus == win::kIfOperStatusDormant;
}

bool IsPresentStatus(std::uint32_t operStatus) { return operStatus != win::kIfOperStatusNotPresent; }

bool IsCommandSafeAlias(std::wstring_view alias) {
  return alias.find_first_of(L"\"&|<>^%") == std::wstring_view::npos;
}

std::vector<std::wstring> CommandSafeAddresses(const std::vector<std::wstring>& servers) {
  std::vector<std::wstring> addresses;
  for (const std::wstring& server : servers) {
    if (const auto address = ParseIpv4(server)) addresses.push_back(FormatIpv4(*address));
  }
  return addresses;
}

std::optional<TunnelAdapter> FindTunnelAdapter(SystemApi& api, std::span<const std::uint32_t> ignored) {
  TunnelAdapter adapter;
  if (api.ConvertInterfaceAliasToLuid(kTunnelAlias, adapter.luid) == win::kErrorSuccess &&
      api.ConvertInterfaceLuidToIndex(adapter.luid, adapter.index) == win::kErrorSuccess &&
      !IsIgnored(ignored, adapter.index)) {
    return adapter;
  }
  std::vector<InterfaceRow> rows;
  if (api.GetIfTable2(rows) != win::kErrorSuccess) return std::nullopt;
  std::erase_if(rows, [&](const InterfaceRow& row) { return IsIgnored(ignored, row.interfaceIndex); });
  if (rows.empty()) return std::nullopt;
  if (auto found = FirstWithTunnelAlias(rows, IsActiveStatus)) return found;
  if (auto found = HighestWintun(rows, IsActiveStatus)) return found;
  if (auto found = FirstWithTunnelAlias(rows, IsPresentStatus)) return found;
  return HighestWintun(rows, IsPresentStatus);
}

std::vector<std::uint32_t> InterfaceIndexes(SystemApi& api) {
  std::vector<InterfaceRow> rows;
  std::vector<std::uint32_t> indexes;
  if (api.GetIfTable2(rows) != win::kErrorSuccess) return indexes;
  for (const InterfaceRow& row : rows) indexes.push_back(row.interfaceIndex);
  return indexes;
}

std::wstring AliasForLuid(SystemApi& api, std::uint64_t luid) {
  InterfaceRow row;
  row.interfaceLuid = luid;
  if (api.GetIfEntry2(row) != win::kErrorSuccess || row.alias.empty() || !IsCommandSafeAlias(row.alias)) {
    return kTunnelAlias;
  }
  return row.alias;
}

std::wstring FindPhysicalAlias(SystemApi& api) {
  const auto probe = ParseIpv4(kProbeAddress);
  std::uint32_t index = 0;
  if (api.GetBestInterface(*probe, index) != win::kErrorSuccess || index == 0) return {};
  for (const AdapterRecord& adapter : AdapterRecords(api, kSkipFlags, kPhysicalAliasBufferBytes)) {
    if (adapter.ifIndex == index && !adapter.friendlyName.empty() && adapter.operStatus == win::kIfOperStatusUp) {
      return adapter.friendlyName;
    }
  }
  return {};
}

std::optional<std::wstring> FindGateway(SystemApi& api, const std::wstring& alias) {
  std::vector<ForwardRow> routes;
  bool haveRoutes = false;
  bool routesRead = false;
  const auto readRoutes = [&] {
    if (!routesRead) haveRoutes = api.GetIpForwardTable2(routes) == win::kErrorSuccess;
    routesRead = true;
    return haveRoutes;
  };
  if (!alias.empty()) {
    // 1. The adapter's own gateway list.
    for (const AdapterRecord& adapter :
         AdapterRecords(api, kSkipFlags | win::kGaaFlagIncludeGateways, kGatewayBufferBytes)) {
      if (!EqualsIgnoreCase(adapter.friendlyName, alias)) continue;
      for (const GatewayAddress& gateway : adapter.gateways) {
        if (gateway.isIpv4) return FormatIpv4(gateway.address);
      }
    }
    // 2. The default route of that interface.
    for (const AdapterRecord& adapter : AdapterRecords(api, kSkipFlags, kGatewayBufferBytes)) {
      if (!EqualsIgnoreCase(adapter.friendlyName, alias)) continue;
      if (readRoutes()) {
        for (const ForwardRow& row : routes) {
          if (row.interfaceIndex == adapter.ifIndex && IsIpv4DefaultRoute(row) && HasIpv4NextHop(row)) {
            return FormatIpv4(row.nextHop);
          }
        }
      }
      break;
    }
  }
  // 3. The lowest-metric default route that does not go through a tunnel.
  if (!readRoutes()) return std::nullopt;
  const ForwardRow* best = nullptr;
  for (const ForwardRow& row : routes) {
    if (!IsIpv4DefaultRoute(row) || !HasIpv4NextHop(row)) continue;
    if (IsTunnelInterface(api, row.interfaceIndex)) continue;
    if (best == nullptr || row.metric < best->metric) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return FormatIpv4(best->nextHop);
}

std::optional<PhysicalNetwork> FindPhysicalNetwork(SystemApi& api) {
  std::vector<InterfaceRow> interfaces;
  if (api.GetIfTable2(interfaces) != win::kErrorSuccess) interfaces.clear();
  const auto isTunnel = [&](std::uint32_t index) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const InterfaceRow& row) {
      return row.interfaceIndex == index &&
             (ContainsIgnoreCase(row.description, kWintunDescription) || ContainsIgnoreCase(row.alias, kTunnelAlias));
    });
  };
  const std::vector<AdapterRecord> adapters =
      AdapterRecords(api, kSkipFlags | win::kGaaFlagIncludeGateways, kGatewayBufferBytes);
  const auto upAdapter = [&](std::uint32_t index) -> const AdapterRecord* {
    if (index == 0 || isTunnel(index)) return nullptr;
    for (const AdapterRecord& adapter : adapters) {
      if (adapter.ifIndex == index && !adapter.friendlyName.empty() && adapter.operStatus == win::kIfOperStatusUp &&
          !ContainsIgnoreCase(adapter.friendlyName, kTunnelAlias)) {
        return &adapter;
      }
    }
    return nullptr;
  };
  std::vector<ForwardRow> routes;
  if (api.GetIpForwardTable2(routes) != win::kErrorSuccess) routes.clear();
  // Default routes with a next hop outside any tunnel, the lowest metric first (the earlier on ties).
  std::vector<const ForwardRow*> physicalDefaults;
  for (const ForwardRow& row : routes) {
    if (IsIpv4DefaultRoute(row) && HasIpv4NextHop(row) && !isTunnel(row.interfaceIndex)) physicalDefaults.push_back(&row);
  }
  std::stable_sort(physicalDefaults.begin(), physicalDefaults.end(),
                   [](const ForwardRow* a, const ForwardRow* b) { return a->metric < b->metric; });

  const auto probe = ParseIpv4(kProbeAddress);
  std::uint32_t bestIndex = 0;
  const AdapterRecord* physical =
      api.GetBestInterface(*probe, bestIndex) == win::kErrorSuccess ? upAdapter(bestIndex) : nullptr;
  for (std::size_t i = 0; physical == nullptr && i < physicalDefaults.size(); ++i) {
    physical = upAdapter(physicalDefaults[i]->interfaceIndex);
  }
  if (physical == nullptr) return std::nullopt;
  // The gateway in FindGateway's order: the adapter's list, its default route, the best one outside tunnels.
  for (const GatewayAddress& gateway : physical->gateways) {
    if (gateway.isIpv4 && gateway.address != Ipv4Address{}) return PhysicalNetwork{physical->friendlyName, FormatIpv4(gateway.address)};
  }
  for (const ForwardRow* row : physicalDefaults) {
    if (row->interfaceIndex == physical->ifIndex) return PhysicalNetwork{physical->friendlyName, FormatIpv4(row->nextHop)};
  }
  if (physicalDefaults.empty()) return std::nullopt;
  return PhysicalNetwork{physical->friendlyName, FormatIpv4(physicalDefaults.front()->nextHop)};
}

void SetTunnelDns(ControllerState& record, SystemApi& api, const std::wstring& alias) {
  const std::wstring safeAlias = alias.empty() || !IsCommandSafeAlias(alias) ? std::wstring(kTunnelAlias) : alias;
  const std::wstring name = Quoted(safeAlias);
  record.journal.dnsAliases.push_back(safeAlias);
  if (!JournalBeforeChange(record, api)) {
    record.journal.dnsAliases.pop_back();
    return;
  }
  const std::wstring netsh = SystemProgram(api, L"netsh");
  if (netsh.empty()) return;
  const std::wstring command = netsh + L" interface ipv4 set dnsservers name=" + name + L" source=static addr=" +
                               kPrimaryDns + L" register=none validate=no & " + netsh +
                               L" interface ipv4 add dnsservers name=" + name + L" address=" + kSecondaryDns +
                               L" index=2 validate=no & " + netsh + L" interface ipv6 delete dnsservers name=" + name +
                               L" address=all validate=no";
  RunHiddenCommand(api, command, kDnsCommandWaitMs);
}

bool AddBypassRoutes(ControllerState& state, SystemApi& api, const std::vector<std::wstring>& servers,
                     const std::wstring& alias, const std::wstring& gateway) {
  state.bypassIps.clear();
  state.bypassRoutesAdded = false;
  const auto gatewayAddress = ParseIpv4(gateway);
  if (servers.empty() || !gatewayAddress) return false;
  const std::wstring canonicalGateway = FormatIpv4(*gatewayAddress);
  state.physicalAlias = alias;
  state.gatewayIp = canonicalGateway;
  // Each route is recorded before its command runs, so a cancellation during it still removes it.
  for (const std::wstring& address : CommandSafeAddresses(servers)) {
    state.bypassIps.push_back(address);
    state.bypassRoutesAdded = true;
    if (!AddHostRoute(state, api, address, canonicalGateway)) {
      state.bypassIps.pop_back();
      return false;
    }
    if (state.cancelRequested) return false;
  }
  return state.bypassRoutesAdded;
}

bool ConfigureTunnel(ControllerState& state, SystemApi& api, const std::wstring& alias,
                     const std::vector<std::wstring>& servers) {
  // 1.
  state.lastFailureCode.clear();
  state.lastFailureDetail.clear();
  CleanupRoutes(state, api);
  // 2.
  if (alias.empty() || servers.empty()) {
    Fail(state, kInvalidArgs);
    return false;
  }
  // 3.
  const auto gateway = FindGateway(api, alias);
  if (!gateway) {
    Fail(state, kNoIpv4Gateway);
    return false;
  }
  if (Cancelled(state)) return false;
  // 4. The adapter's address; tun2socks may still be bringing the adapter up.
  const std::span<const std::uint32_t> ignored = state.interfacesBeforeLaunch;
  for (int attempt = 1;; ++attempt) {
    std::wstring name = kTunnelAlias;
    if (const auto adapter = FindTunnelAdapter(api, ignored)) name = AliasForLuid(api, adapter->luid);
    RunHidden(api, L"netsh interface ipv4 set address name=" + Quoted(name) + L" source=static addr=" +
                       kTunnelAddress + L" mask=" + kTunnelMask + L" gateway=none store=active");
    if (Cancelled(state)) return false;
    if (AdapterIsUp(api, ignored)) break;
    if (attempt == kAddressAttempts) {
      Fail(state, kTunInterfaceNotUp);
      return false;
    }
    PumpFor(api, kAddressAttemptPauseMs);
    if (Cancelled(state)) return false;
  }
  // 5.
  const auto adapter = FindTunnelAdapter(api, ignored);
  if (!adapter) {
    Fail(state, kTunResolveFailed);
    return false;
  }
  // 6.
  state.tunAlias = AliasForLuid(api, adapter->luid);
  SetTunnelDns(state, api, state.tunAlias);
  if (JournalFailed(state) || Cancelled(state)) return false;
  // 7. Each route is recorded before its command runs, so a cancellation during it still removes it.
  state.physicalAlias = alias;
  state.gatewayIp = *gateway;
  for (const std::wstring& address : CommandSafeAddresses(servers)) {
    state.bypassIps.push_back(address);
    state.bypassRoutesAdded = true;
    if (!AddHostRoute(state, api, address, *gateway)) {
      state.bypassIps.pop_back();
      Fail(state, kJournalWriteFailed);
      return false;
    }
    if (Cancelled(state)) return false;
  }
  // 8. The default route through the route API: with the LUID, by index alone, then as a static route.
  if (!AddRouteToJournal(state, api, L"0.0.0.0", L"0.0.0.0", kTunnelNextHop)) {
    Fail(state, kJournalWriteFailed);
    return false;
  }
  std::uint32_t lastError = win::kErrorSuccess;
  for (int attempt = 0; attempt < kRouteApiAttempts; ++attempt) {
    ForwardRow row;
    if (!api.InitializeIpForwardEntry(row)) {
      lastError = win::kErrorProcNotFound;
      continue;
    }
    row.interfaceLuid = attempt == 1 ? 0 : adapter->luid;
    row.interfaceIndex = adapter->index;
    row.destinationIsIpv4 = true;
    row.destination = {};
    row.prefixLength = 0;
    row.nextHopIsIpv4 = true;
    row.nextHop = *ParseIpv4(kTunnelNextHop);
    row.sitePrefixLength = 0;
    row.validLifetime = win::kInfiniteLifetime;
    row.preferredLifetime = win::kInfiniteLifetime;
    row.metric = 0;
    row.protocol = attempt == 2 ? win::kMibIpProtoNtStatic : win::kMibIpProtoNetMgmt;
    row.origin = win::kNlroManual;
    api.DeleteIpForwardEntry2(row);
    lastError = api.CreateIpForwardEntry2(row);
    if (lastError == win::kErrorSuccess || lastError == win::kErrorAlreadyExists) {
      state.savedDefaultRoute = row;
      state.defaultRouteViaApi = true;
      state.defaultRouteAdded = true;
      return true;
    }
  }
  // 9. The command fallback.
  state.defaultRouteViaApi = false;
  RunHidden(api, L"netsh interface ipv4 add route 0.0.0.0/0 " + Quoted(state.tunAlias) + L" " + kTunnelNextHop +
                     L" metric=0 store=active");
  RunHidden(api, std::wstring(L"route add 0.0.0.0 mask 0.0.0.0 ") + kTunnelNextHop + L" metric 0 IF " +
                     std::to_wstring(adapter->index));
  // 10.
  for (int check = 0; check < kDefaultRouteChecks; ++check) {
    if (Cancelled(state)) {
      // The commands may have added it: StopAll removes it.
      state.defaultRouteAdded = true;
      return false;
    }
    if (DefaultRouteOnAdapter(api, ignored)) {
      state.defaultRouteAdded = true;
      return true;
    }
    PumpFor(api, kDefaultRouteCheckPauseMs);
  }
  // 11.
  Fail(state, kIpv4DefaultRouteFailed, "create_forward_err=" + std::to_string(lastError));
  CleanupRoutes(state, api);
  return false;
}

void CleanupRoutes(TunnelRecord& record, SystemApi& api) {
  const std::wstring tunAlias = std::exchange(record.tunAlias, {});
  const std::wstring physicalAlias = std::exchange(record.physicalAlias, {});
  const std::wstring gatewayIp = std::exchange(record.gatewayIp, {});
  const std::vector<std::wstring> bypassIps = std::exchange(record.bypassIps, {});
  const bool bypassRoutesAdded = std::exchange(record.bypassRoutesAdded, false);
  const bool defaultRouteAdded = std::exchange(record.defaultRouteAdded, false);
  const bool defaultRouteViaApi = std::exchange(record.defaultRouteViaApi, false);
  const ForwardRow savedDefaultRoute = std::exchange(record.savedDefaultRoute, {});
  // The IPv6 guard went on last and comes off first.
  RemoveIpv6Guard(record, api);
  // What the journal lists of them is being undone here (the file keeps it until the teardown ends).
  record.journal.routes.clear();
  record.journal.dnsAliases.clear();

  const std::wstring name = tunAlias.empty() ? std::wstring(kTunnelAlias) : tunAlias;
  if (defaultRouteAdded) {
    if (defaultRouteViaApi) {
      api.DeleteIpForwardEntry2(savedDefaultRoute);
    } else if (IsCommandSafeAlias(name)) {
      RunHidden(api, L"netsh interface ipv4 delete route 0.0.0.0/0 " + Quoted(name) + L" " + kTunnelNextHop);
    }
  }
  if (bypassRoutesAdded) {
    const bool netshDelete = !physicalAlias.empty() && !gatewayIp.empty() && IsCommandSafeAlias(physicalAlias);
    for (const std::wstring& address : bypassIps) {
      if (address.empty()) continue;
      if (netshDelete) {
        RunHidden(api, L"netsh interface ipv4 delete route " + address + L"/32 " + Quoted(physicalAlias) + L" " +
                           gatewayIp);
      }
      // With mask and gateway: "route delete <address>" alone would also take another VPN's route to it.
      if (!gatewayIp.empty()) RunHidden(api, HostRouteDelete(address, gatewayIp));
    }
  }
}

AdapterWaitResult WaitForSingBoxAdapter(ControllerState& state, SystemApi& api) {
  for (int attempt = 0; attempt < kSingBoxAdapterAttempts; ++attempt) {
    if (state.cancelRequested) return {AdapterWaitOutcome::kCancelled, 0};
    if (!IsRunning(api, state.singboxProcess)) {
      return {AdapterWaitOutcome::kCoreExited, ExitCodeOf(api, state.singboxProcess)};
    }
    if (FindTunnelAdapter(api, state.interfacesBeforeLaunch)) return {AdapterWaitOutcome::kFound, 0};
    PumpFor(api, kSingBoxAdapterPauseMs);
  }
  return {AdapterWaitOutcome::kTimedOut, 0};
}

}  // namespace vesk::controller
