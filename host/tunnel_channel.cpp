#include "host/tunnel_channel.h"

#include "engine/engine.h"

namespace vesk::host {

void RegisterTunnelChannel(Engine& engine) {
  // TODO(tunnel channel): RegisterVpnChannel(engine.messenger()) from host/controller goes here. Until
  // the dispatcher exists nothing answers the channel, and the application sees MissingPluginError.
  (void)engine;
}

}  // namespace vesk::host
