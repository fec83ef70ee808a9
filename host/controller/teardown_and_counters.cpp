#include "host/controller/teardown_and_counters.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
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

TrafficCounters ReadTrafficCounters(SystemApi& api, std::span<const std::uint32_t> ignored) {
  const auto isIgnored = [&](const InterfaceRow& row) {
    return std::find(ignored.begin(), ignored.end(), row.interfaceIndex) != ignored.end();
  };
  InterfaceRow entry;
  if (api.ConvertInterfaceAliasToLuid(kTunnelAlias, entry.interfaceLuid) == win::kErrorSuccess &&
      api.GetIfEntry2(entry) == win::kErrorSuccess && !isIgnored(entry)) {
    return FromRow(entry);
  }
  std::vector<InterfaceRow> rows;
  if (api.GetIfTable2(rows) != win::kErrorSuccess) return {};
  std::erase_if(rows, isIgnored);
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
  if (state.teardownRunning) return;
  {
    const ScopedFlag running(state.teardownRunning);
    TunnelRecord taken = std::exchange(static_cast<TunnelRecord&>(state), TunnelRecord{});
    if (taken.proxyApplied) RestoreSystemProxy(taken, api);
    CleanupRoutes(taken, api);
    StopCore(api, taken.singboxProcess);
    if (taken.singboxLog != kNoHandle) api.CloseHandle(taken.singboxLog);
    StopCore(api, taken.tun2socksProcess);
    StopCore(api, taken.xrayProcess);
    // Everything it lists has been undone.
    if (!taken.journal.empty()) RemoveJournal(api);
  }
  AnswerWaitingStops(state);
}

void AnswerWaitingStops(ControllerState& state) {
  // Answering can post further calls, never run them here; still, take the list out first.
  auto waiting = std::exchange(state.waitingStops, {});
  for (auto& result : waiting) result->Success(EncodableValue(false));
}

}  // namespace vesk::controller
