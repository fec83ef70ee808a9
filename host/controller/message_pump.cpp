#include "host/controller/message_pump.h"

#include <algorithm>
#include <optional>

namespace vesk::controller {
namespace {

// One wait's length on the tick count, cut at the system layer's deadline, and the WM_QUIT it took.
class Wait {
 public:
  Wait(SystemApi& api, std::uint32_t ms) : api_(api), start_(api.GetTickCount64()) {
    end_ = std::min(start_ + ms, std::max(start_, api.waitDeadlineTick));
  }
  ~Wait() {
    if (quitExitCode_) api_.PostQuitMessage(*quitExitCode_);
  }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  // Milliseconds left, at most one slice; 0 once the wait is over.
  std::uint32_t NextSlice() {
    const std::uint64_t now = api_.GetTickCount64();
    if (now >= end_) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(kPumpSliceMs, end_ - now));
  }

  // Input wakes the wait only while it still dispatches.
  std::uint32_t WakeMask() const { return quitExitCode_ ? 0 : win::kQsAllInput; }

  void DispatchWaitingMessages() {
    while (!quitExitCode_) {
      int exitCode = 0;
      const PeekedMessage peeked = api_.PeekAndDispatchMessage(exitCode);
      if (peeked == PeekedMessage::kNone) return;
      if (peeked == PeekedMessage::kQuit) quitExitCode_ = exitCode;
    }
  }

 private:
  SystemApi& api_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::optional<int> quitExitCode_;
};

}  // namespace

void PumpFor(SystemApi& api, std::uint32_t ms) {
  Wait wait(api, ms);
  for (std::uint32_t slice = wait.NextSlice(); slice != 0; slice = wait.NextSlice()) {
    api.MsgWaitForMultipleObjects(slice, wait.WakeMask());
    wait.DispatchWaitingMessages();
  }
}

void WaitPumping(SystemApi& api, Handle process, std::uint32_t ms) {
  Wait wait(api, ms);
  for (std::uint32_t slice = wait.NextSlice(); slice != 0; slice = wait.NextSlice()) {
    const std::uint32_t result = api.WaitForSingleObject(process, slice);
    // A handle that cannot be waited on never will be: the wait is over.
    if (result == win::kWaitObject0 || result == win::kWaitFailed) return;
    wait.DispatchWaitingMessages();
  }
}

}  // namespace vesk::controller
