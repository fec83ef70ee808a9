#include "host/console_close_win32.h"

#include <windows.h>

#include <memory>
#include <mutex>

namespace vesk::host {

namespace {

struct Installed {
  WindowThreadPoster post;
  std::function<void()> teardown;
  unsigned long limitMs = kConsoleCloseLimitMs;
};

std::mutex g_mutex;
std::shared_ptr<const Installed> g_installed;
bool g_registered = false;

std::shared_ptr<const Installed> CurrentHandler() {
  std::lock_guard lock(g_mutex);
  return g_installed;
}

BOOL WINAPI ConsoleControlRoutine(DWORD event) {
  RunConsoleCloseHandler(event);
  // Not handled: the default routine ends the process, as it would have without us.
  return FALSE;
}

}  // namespace

void InstallConsoleCloseHandler(WindowThreadPoster post, std::function<void()> teardown, unsigned long limitMs) {
  std::lock_guard lock(g_mutex);
  g_installed = std::make_shared<const Installed>(Installed{std::move(post), std::move(teardown), limitMs});
  if (!g_registered) g_registered = ::SetConsoleCtrlHandler(ConsoleControlRoutine, TRUE) != FALSE;
}

void RemoveConsoleCloseHandler() {
  std::lock_guard lock(g_mutex);
  g_installed.reset();
  if (g_registered) {
    ::SetConsoleCtrlHandler(ConsoleControlRoutine, FALSE);
    g_registered = false;
  }
}

bool RunConsoleCloseHandler(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return false;
  }
  const std::shared_ptr<const Installed> handler = CurrentHandler();
  if (!handler || !handler->post || !handler->teardown) return false;
  // Shared with the posted call: a teardown that finishes after the wait gave up still signals a live event.
  const std::shared_ptr<void> done(::CreateEventW(nullptr, TRUE, FALSE, nullptr), [](void* h) {
    if (h) ::CloseHandle(h);
  });
  if (!done) return false;
  handler->post([handler, done] {
    handler->teardown();
    ::SetEvent(done.get());
  });
  return ::WaitForSingleObject(done.get(), handler->limitMs) == WAIT_OBJECT_0;
}

}  // namespace vesk::host
