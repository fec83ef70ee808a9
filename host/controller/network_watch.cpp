#include "host/controller/network_watch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

// A teardown answered nested in one of the re-pin's commands (a stop, the exit) took the record; what
// the journal listed, the new routes included, went with it.
bool TornDown(const ControllerState& state) { return !state.connected; }

bool Repin(ControllerState& state, SystemApi& api, const PhysicalNetwork& network) {
  const ScopedFlag running(state.repinRunning);
  const std::wstring oldGateway = state.gatewayIp;
  std::vector<std::wstring> servers;
  for (const std::wstring& server : state.bypassIps) {
    if (std::find(servers.begin(), servers.end(), server) == servers.end()) servers.push_back(server);
  }
  // 1. The new routes first, so that the server is reachable throughout.
  for (const std::wstring& server : servers) {
    if (!AddHostRoute(state, api, server, network.gateway)) {
      // Not written down, so not added; the next tick tries again.
      state.journalWriteFailed = false;
      return false;
    }
    if (TornDown(state)) return false;
  }
  // 2. The old ones, by their old gateway only.
  for (const std::wstring& server : servers) {
    RunHidden(api, HostRouteDelete(server, oldGateway));
    if (TornDown(state)) return false;
  }
  // 3. The record follows; the journal keeps an old route only while it is still there.
  state.gatewayIp = network.gateway;
  state.physicalAlias = network.alias;
  const auto oldGatewayAddress = ParseIpv4(oldGateway);
  std::vector<NetworkJournal::Route> oldRoutes;
  for (const NetworkJournal::Route& route : state.journal.routes) {
    if (oldGatewayAddress && route.gateway == *oldGatewayAddress) oldRoutes.push_back(route);
  }
  const std::vector<NetworkJournal::Route> stillThere = RoutesStillPresent(api, oldRoutes);
  std::erase_if(state.journal.routes, [&](const NetworkJournal::Route& route) {
    return std::find(oldRoutes.begin(), oldRoutes.end(), route) != oldRoutes.end() &&
           std::find(stillThere.begin(), stillThere.end(), route) == stillThere.end();
  });
  WriteJournal(api, state.protectedFolder, state.journal);
  state.networkChanged = true;
  return true;
}

}  // namespace

bool HasUsableNetwork(SystemApi& api) { return FindPhysicalNetwork(api).has_value(); }

bool WatchNetwork(ControllerState& state, SystemApi& api) {
  if (!state.connected || state.startRunning || state.teardownRunning || state.repinRunning) return false;
  if (!state.bypassRoutesAdded || state.bypassIps.empty() || state.gatewayIp.empty()) return false;
  const auto network = FindPhysicalNetwork(api);
  if (!network || network->gateway == state.gatewayIp) return false;
  return Repin(state, api, *network);
}

}  // namespace vesk::controller
