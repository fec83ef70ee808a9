#include "host/controller/core_watch.h"

#include "host/controller/core_processes.h"
#include "host/controller/network_watch.h"
#include "host/controller/teardown_and_counters.h"

namespace vesk::controller {

std::optional<CoreExit> FindEndedCore(const ControllerState& state, SystemApi& api) {
  if (!state.connected || state.startRunning || state.teardownRunning || state.repinRunning) return std::nullopt;
  // In proxy mode the one core is reported under the name its version gave.
  const auto name = [&](const char* program) { return state.proxyCoreName.empty() ? std::string(program) : state.proxyCoreName; };
  const std::pair<std::string, Handle> cores[] = {{name("sing-box"), state.singboxProcess},
                                                  {name("xray"), state.xrayProcess},
                                                  {"tun2socks", state.tun2socksProcess}};
  for (const auto& [name, process] : cores) {
    if (process != kNoHandle && !IsRunning(api, process)) return CoreExit{name, ExitCodeOf(api, process)};
  }
  return std::nullopt;
}

bool WatchCores(ControllerState& state, SystemApi& api) {
  const auto ended = FindEndedCore(state, api);
  if (!ended) {
    WatchNetwork(state, api);
    return false;
  }
  state.coreExit = *ended;
  StopAll(state, api);
  return true;
}

std::string CoreExitDetail(const CoreExit& exit) { return exit.core + " exit=" + std::to_string(exit.exitCode); }

}  // namespace vesk::controller
