#pragma once

namespace vesk {
class Engine;
}

namespace vesk::host {

// Registers the tunnel channel of the native controller with the engine. The one place where the
// controller's dispatcher is attached to the window thread.
void RegisterTunnelChannel(Engine& engine);

}  // namespace vesk::host
