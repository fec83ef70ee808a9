#pragma once

// The network under a connected tunnel. After a move to another network the host routes that keep the
// server on the physical gateway would still point at the old one, and the tunnel's own traffic would go
// nowhere while the window says "В сети": the watch pins them to the gateway there is now.

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

// "hasUsableNetwork": a physical interface (never a tunnel) that is up has an IPv4 gateway.
bool HasUsableNetwork(SystemApi& api);

// While connected and no start, teardown or re-pin runs: when the physical gateway now differs from the
// one the server routes go through, re-pins them (journal first, the routes through the new gateway
// added, the old ones deleted by their old gateway, the record updated) and sets state.networkChanged.
// Without any physical gateway (the network is gone) it changes nothing and waits for one. True when
// it re-pinned.
bool WatchNetwork(ControllerState& state, SystemApi& api);

}  // namespace vesk::controller
