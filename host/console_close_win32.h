#pragma once

// The console's close event (and Ctrl+C, Ctrl+Break, log-off, shut-down) ends the process once its
// handler returns. The handler runs on a thread of its own, so it hands the host's teardown to the window
// thread and waits for it, for at most a bounded time. Plain C++ without Qt; no <windows.h> here.

#include <functional>

namespace vesk::host {

// Runs a callable on the window thread, later; called from the handler's thread.
using WindowThreadPoster = std::function<void(std::function<void()>)>;

// Windows allows about 5 s after a console close; the rest is the process's own ending.
inline constexpr unsigned long kConsoleCloseLimitMs = 4500;

// Installs the handler (replacing an earlier one of ours). On an event it posts `teardown` with `post`,
// waits until it has run or `limitMs` passed, then lets the process end as it would have.
void InstallConsoleCloseHandler(WindowThreadPoster post, std::function<void()> teardown,
                                unsigned long limitMs = kConsoleCloseLimitMs);
void RemoveConsoleCloseHandler();

// What the installed handler does for control event `event` (CTRL_CLOSE_EVENT and the others); the
// system calls it through the registered routine. Returns whether the teardown finished in time.
bool RunConsoleCloseHandler(unsigned long event);

}  // namespace vesk::host
