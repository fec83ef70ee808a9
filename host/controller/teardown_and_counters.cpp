#include "host/controller/teardown_and_counters.h"

#include <vector>

#include "host/controller/core_processes.h"
#include "host/controller/system_proxy.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

TrafficCounters FromRow(const InterfaceRow& row) {
  return {true, row.inOctets, row.outOctets, row.inUcastPkts, row.outUcastPkts};
}

std::uint64_t Traffic(const InterfaceRow& row) { return row.inOctets + row.outOctets; }

}  // namespace

TrafficCounters ReadTrafficCounters(SystemApi& api) {
  InterfaceRow entry;
  if (api.ConvertInterfaceAliasToLuid(kTunnelAlias, entry.interfaceLuid) == win::kErrorSuccess &&
      api.GetIfEntry2(entry) == win::kErrorSuccess) {
    return FromRow(entry);
  }
  std::vector<InterfaceRow> rows;
  if (api.GetIfTable2(rows) != win::kErrorSuccess) return {};
  const InterfaceRow* best = nullptr;
  for (const InterfaceRow& row : rows) {
    if (!IsActiveStatus(row.operStatus)) continue;
    if (!ContainsIgnoreCase(row.alias, kTunnelAlias) && !ContainsIgnoreCase(row.description, kTunnelAlias)) continue;
    if (best == nullptr || Traffic(row) >= Traffic(*best)) best = &row;
  }
  if (best == nullptr) {
    for (const InterfaceRow& row : rows) {
      if (!IsActiveStatus(row.operStatus) || row.type == win::kIfTypeSoftwareLoopback) continue;
      if (!ContainsIgnoreCase(row.description, kWintunDescription)) continue;
      if (best == nullptr || Traffic(row) > Traffic(*best)) best = &row;
    }
  }
  return best == nullptr ? TrafficCounters{} : FromRow(*best);
}

void StopAll(ControllerState& state, SystemApi& api) {
  if (state.proxyApplied) RestoreSystemProxy(state, api);
  CleanupRoutes(state, api);
  StopCore(api, state.singboxProcess);
  if (state.singboxLog != kNoHandle) {
    api.CloseHandle(state.singboxLog);
    state.singboxLog = kNoHandle;
  }
  StopCore(api, state.tun2socksProcess);
  StopCore(api, state.xrayProcess);
}

}  // namespace vesk::controller
