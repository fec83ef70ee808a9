#include "host/controller/ipv6_guard.h"

#include <algorithm>
#include <utility>

#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

ForwardRow GuardRow(SystemApi& api, bool upperHalf, std::uint64_t luid, std::uint32_t index) {
  ForwardRow row;
  api.InitializeIpForwardEntry(row);
  row.interfaceLuid = luid;
  row.interfaceIndex = index;
  row.destinationIsIpv4 = false;
  row.destination = {};
  row.destination6 = {};
  if (upperHalf) row.destination6[0] = 0x80;
  row.prefixLength = 1;
  // On-link: the adapter is a point-to-point tunnel.
  row.nextHopIsIpv4 = false;
  row.nextHop = {};
  row.nextHop6 = {};
  row.sitePrefixLength = 0;
  row.validLifetime = win::kInfiniteLifetime;
  row.preferredLifetime = win::kInfiniteLifetime;
  row.metric = 0;
  row.protocol = win::kMibIpProtoNetMgmt;
  row.origin = win::kNlroManual;
  return row;
}

bool IsGuardRow(const ForwardRow& row, const NetworkJournal::Ipv6GuardRoute& route) {
  Ipv6Address destination{};
  if (route.upperHalf) destination[0] = 0x80;
  return !row.destinationIsIpv4 && row.interfaceLuid == route.interfaceLuid && row.prefixLength == 1 &&
         row.destination6 == destination && row.nextHop6 == Ipv6Address{};
}

// A tunnel adapter: ours by its alias, or any Wintun adapter.
bool IsTunnelRow(const InterfaceRow& row) {
  return ContainsIgnoreCase(row.description, kWintunDescription) || EqualsIgnoreCase(row.alias, kTunnelAlias);
}

// An IPv6 default route on an interface that is no tunnel: IPv6 could leave by it.
bool MachineHasIpv6Outside(SystemApi& api) {
  std::vector<ForwardRow> rows;
  // Unknown counts as there: the guard is not given up on a guess.
  if (api.GetIpv6ForwardTable2(rows) != win::kErrorSuccess) return true;
  return std::any_of(rows.begin(), rows.end(), [&](const ForwardRow& row) {
    if (row.destinationIsIpv4 || row.prefixLength != 0 || row.destination6 != Ipv6Address{}) return false;
    InterfaceRow owner;
    owner.interfaceLuid = row.interfaceLuid;
    owner.interfaceIndex = row.interfaceIndex;
    return api.GetIfEntry2(owner) != win::kErrorSuccess || !IsTunnelRow(owner);
  });
}

}  // namespace

bool AddIpv6Guard(ControllerState& state, SystemApi& api, const TunnelAdapter& adapter) {
  for (const bool upperHalf : {false, true}) {
    state.journal.ipv6Routes.push_back({upperHalf, adapter.luid});
    if (!JournalBeforeChange(state, api)) {
      state.journal.ipv6Routes.pop_back();
      state.lastFailureCode = kJournalWriteFailed;
      return false;
    }
    const ForwardRow row = GuardRow(api, upperHalf, adapter.luid, adapter.index);
    state.ipv6GuardRows.push_back(row);
    const std::uint32_t rc = api.CreateIpForwardEntry2(row);
    if (rc == win::kErrorSuccess || rc == win::kErrorAlreadyExists) continue;
    // Not made: the journal on disk may name it until its next write, and a replay finds it gone.
    state.ipv6GuardRows.pop_back();
    state.journal.ipv6Routes.pop_back();
    // No IPv6 on the adapter and none to the outside either: there is nothing to hold back.
    if (!upperHalf && !MachineHasIpv6Outside(api)) return true;
    state.lastFailureCode = kIpv6GuardFailed;
    state.lastFailureDetail = "create_forward_err=" + std::to_string(rc);
    return false;
  }
  return true;
}

void RemoveIpv6Guard(TunnelRecord& record, SystemApi& api) {
  const std::vector<ForwardRow> rows = std::exchange(record.ipv6GuardRows, {});
  record.journal.ipv6Routes.clear();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) api.DeleteIpForwardEntry2(*row);
}

std::vector<NetworkJournal::Ipv6GuardRoute> Ipv6GuardRoutesStillPresent(
    SystemApi& api, const std::vector<NetworkJournal::Ipv6GuardRoute>& routes) {
  if (routes.empty()) return {};
  std::vector<ForwardRow> table;
  if (api.GetIpv6ForwardTable2(table) != win::kErrorSuccess) return routes;
  std::vector<NetworkJournal::Ipv6GuardRoute> present;
  for (const auto& route : routes) {
    if (std::any_of(table.begin(), table.end(), [&](const ForwardRow& row) { return IsGuardRow(row, route); })) {
      present.push_back(route);
    }
  }
  return present;
}

bool DeleteIpv6GuardRoute(SystemApi& api, const NetworkJournal::Ipv6GuardRoute& route) {
  InterfaceRow owner;
  owner.interfaceLuid = route.interfaceLuid;
  if (api.GetIfEntry2(owner) != win::kErrorSuccess || !IsTunnelRow(owner)) return false;
  api.DeleteIpForwardEntry2(GuardRow(api, route.upperHalf, route.interfaceLuid, owner.interfaceIndex));
  return true;
}

std::string Ipv6GuardRouteText(const NetworkJournal::Ipv6GuardRoute& route) {
  return std::string(route.upperHalf ? "8000::/1" : "::/1") + " on interface " + std::to_string(route.interfaceLuid);
}

}  // namespace vesk::controller
