#pragma once

// While connected, a core that ended takes the tunnel down with it: the controller runs its teardown
// and reports the end once, through the next counters answer.

#include <cstdint>
#include <optional>
#include <string>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr char kCoreExited[] = "core_exited";

// The first of our cores found ended while connected; none while a start or a teardown runs.
std::optional<CoreExit> FindEndedCore(const ControllerState& state, SystemApi& api);

// Runs StopAll when a core ended while connected and keeps the end in state.coreExit for the next
// counters answer. True when it did. Otherwise it watches the network under the tunnel (WatchNetwork).
// The host calls it every second and with every counters call.
bool WatchCores(ControllerState& state, SystemApi& api);

// "vpnErrorDetail" of a core's end: "<core> exit=<code>".
std::string CoreExitDetail(const CoreExit& exit);

}  // namespace vesk::controller
