#pragma once

// Waits that keep the window thread's messages flowing, in slices of at most 40 ms. Both measure real
// time with the system's tick count, so a busy queue (an animation's timer) neither shortens nor
// lengthens them, and both end by the system layer's wait deadline when one is set.

#include <cstdint>

#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr std::uint32_t kPumpSliceMs = 40;

// Waits ms milliseconds, dispatching every message that arrives.
void PumpFor(SystemApi& api, std::uint32_t ms);

// Waits for the process to end, at most ms milliseconds, dispatching messages between slices.
void WaitPumping(SystemApi& api, Handle process, std::uint32_t ms);

// A WM_QUIT taken off the queue during a wait is not dispatched: the wait stops dispatching for the
// rest of its length and posts the quit again as it ends, so that the loop around it (the host's Qt
// loop, or an outer wait) sees it too.

}  // namespace vesk::controller
