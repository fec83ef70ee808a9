#include "host/controller/controller_state.h"

namespace vesk::controller {

bool ControllerState::IsIdle() const {
  return singboxProcess == kNoHandle && xrayProcess == kNoHandle && tun2socksProcess == kNoHandle &&
         singboxLog == kNoHandle && tunAlias.empty() && physicalAlias.empty() && gatewayIp.empty() &&
         bypassIps.empty() && !bypassRoutesAdded && !defaultRouteAdded && !defaultRouteViaApi &&
         savedDefaultRoute == ForwardRow{} && !proxyApplied && !proxySaved;
}

}  // namespace vesk::controller
