#include "host/controller/message_pump.h"

#include <algorithm>

namespace vesk::controller {
namespace {

void DispatchWaitingMessages(SystemApi& api) {
  while (api.PeekAndDispatchMessage()) {
  }
}

}  // namespace

void PumpFor(SystemApi& api, std::uint32_t ms) {
  std::uint32_t counted = 0;
  while (counted < ms) {
    const std::uint32_t slice = std::min(kPumpSliceMs, ms - counted);
    api.MsgWaitForMultipleObjects(slice, win::kQsAllInput);
    DispatchWaitingMessages(api);
    counted += slice;
  }
}

void WaitPumping(SystemApi& api, Handle process, std::uint32_t ms) {
  std::uint32_t counted = 0;
  while (counted < ms) {
    if (api.WaitForSingleObject(process, kPumpSliceMs) == win::kWaitObject0) return;
    DispatchWaitingMessages(api);
    counted += kPumpSliceMs;
  }
}

}  // namespace vesk::controller
