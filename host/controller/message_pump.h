#pragma once

// Waits that keep the window thread's messages flowing, in slices of 40 ms.

#include <cstdint>

#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr std::uint32_t kPumpSliceMs = 40;

// Waits about ms milliseconds, dispatching every message that arrives. A slice that input ends
// early still counts in full, so a busy queue shortens the wait.
void PumpFor(SystemApi& api, std::uint32_t ms);

// Waits for the process to end, at most about ms milliseconds, dispatching messages between slices.
void WaitPumping(SystemApi& api, Handle process, std::uint32_t ms);

}  // namespace vesk::controller
