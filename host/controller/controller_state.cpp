#include "host/controller/controller_state.h"

namespace vesk::controller {

bool ControllerState::IsIdle() const { return static_cast<const TunnelRecord&>(*this) == TunnelRecord{}; }

}  // namespace vesk::controller
