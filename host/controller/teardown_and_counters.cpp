#include "host/controller/teardown_and_counters.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/controller/core_processes.h"
#include "host/controller/ipv6_guard.h"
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
    // What the journal lists is what must verifiably be gone before the journal may go.
    const NetworkJournal journal = taken.journal;
    if (taken.proxyApplied) RestoreSystemProxy(taken, api);
    CleanupRoutes(taken, api);
    NetworkJournal left;
    const auto stop = [&](Handle& process, const char* name) {
      if (StopCore(api, process)) return;
      for (const auto& core : journal.cores) {
        if (core.name == name) left.cores.push_back(core);
      }
    };
    stop(taken.singboxProcess, "sing-box");
    if (taken.singboxLog != kNoHandle) api.CloseHandle(taken.singboxLog);
    stop(taken.tun2socksProcess, "tun2socks");
    stop(taken.xrayProcess, "xray");
    if (!taken.configPath.empty()) api.DeleteFileW(taken.configPath);
    // A route the bookkeeping did not cover (one added by a re-pin under way) or one whose command
    // failed: deleted as the replay would, then looked for once more.
    const std::vector<NetworkJournal::Route> present = RoutesStillPresent(api, journal.routes);
    for (const auto& route : present) RunHidden(api, RouteDeleteCommand(route));
    left.routes = RoutesStillPresent(api, present);
    for (const auto& route : Ipv6GuardRoutesStillPresent(api, journal.ipv6Routes)) DeleteIpv6GuardRoute(api, route);
    left.ipv6Routes = Ipv6GuardRoutesStillPresent(api, journal.ipv6Routes);
    if (left.empty()) {
      if (!journal.empty()) RemoveJournal(api, state.protectedFolder);
    } else {
      // The next start replays what is still there.
      WriteJournal(api, state.protectedFolder, left);
    }
  }
  AnswerWaitingStops(state);
}

void StopAllBeforeExit(ControllerState& state, SystemApi& api, std::uint32_t deadlineMs) {
  // Left alone, a start this interrupts would go on after the teardown and answer "connected" with
  // no core behind it and only its later routes in the journal.
  if (state.startRunning) state.cancelRequested = true;
  // Never lifted: the host is ending, and the start around this wait must not outlast it either.
  api.waitDeadlineTick = std::min(api.waitDeadlineTick, api.GetTickCount64() + deadlineMs);
  StopAll(state, api);
}

void AnswerWaitingStops(ControllerState& state) {
  // Answering can post further calls, never run them here; still, take the list out first.
  auto waiting = std::exchange(state.waitingStops, {});
  for (auto& result : waiting) result->Success(EncodableValue(false));
}

}  // namespace vesk::controller
