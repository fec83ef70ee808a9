// The host's Qt-free Windows pieces for leaving the network as found, against the real (Wine) system:
// the console-close handler hands the teardown to the window thread and waits a bounded time, the DLL
// search limit and the session number. (The shell link route is built and linked here; opening a link
// under Wine would start the Linux desktop's browser, so it is not called.)
#include "host/console_close_win32.h"
#include "host/platform_win32.h"
#include "host/shell_user_link_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk::host {
namespace {

// The window thread's queue: the console handler's thread posts, the test's thread runs what was posted.
class WindowThreadQueue {
 public:
  void post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Runs posted calls until `until` holds or `limit` passed.
  void runUntil(const std::function<bool()>& until, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!until() && std::chrono::steady_clock::now() < end) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (!calls_.empty()) {
          call = std::move(calls_.front());
          calls_.pop_front();
        }
      }
      if (call) call();
      else ::Sleep(5);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

TEST(ConsoleCloseTest, TheTeardownRunsOnTheWindowThreadBeforeTheHandlerLetsTheProcessEnd) {
  WindowThreadQueue queue;
  const DWORD windowThread = ::GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  InstallConsoleCloseHandler([&queue](std::function<void()> call) { queue.post(std::move(call)); },
                             [&ranOn] { ranOn = ::GetCurrentThreadId(); }, 5000);
  for (DWORD event : {DWORD(CTRL_CLOSE_EVENT), DWORD(CTRL_C_EVENT), DWORD(CTRL_SHUTDOWN_EVENT)}) {
    SCOPED_TRACE(event);
    ranOn = 0;
    std::atomic<bool> returned{false};
    std::atomic<bool> inTime{false};
    std::thread handler([&] {
      inTime = RunConsoleCloseHandler(event);
      returned = true;
    });
    // The handler waits for the window thread; nothing has run yet.
    ::Sleep(50);
    EXPECT_FALSE(returned.load());
    queue.runUntil([&] { return returned.load(); }, std::chrono::seconds(5));
    handler.join();
    EXPECT_TRUE(inTime.load());
    EXPECT_EQ(ranOn.load(), windowThread);
  }
  // An event that is not an ending one runs nothing.
  ranOn = 0;
  EXPECT_FALSE(RunConsoleCloseHandler(99));
  EXPECT_EQ(ranOn.load(), 0u);
  RemoveConsoleCloseHandler();
}

TEST(ConsoleCloseTest, ABusyWindowThreadCostsAtMostTheLimitAndTheLateTeardownIsHarmless) {
  WindowThreadQueue queue;
  std::atomic<int> runs{0};
  InstallConsoleCloseHandler([&queue](std::function<void()> call) { queue.post(std::move(call)); },
                             [&runs] { ++runs; }, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunConsoleCloseHandler(CTRL_CLOSE_EVENT));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // The window thread gets to it afterwards: it still runs and signals an event that is still alive.
  queue.runUntil([&] { return runs.load() == 1; }, std::chrono::seconds(2));
  EXPECT_EQ(runs.load(), 1);
  RemoveConsoleCloseHandler();
  EXPECT_FALSE(RunConsoleCloseHandler(CTRL_CLOSE_EVENT)) << "nothing installed: nothing to wait for";
}

TEST(HostElevationTest, DllSearchLimitAndSessionNumber) {
  EXPECT_TRUE(LimitDllSearchToSystemAndProgram());
  // System DLLs still load by name; a name that exists only in the current folder no longer does.
  HMODULE version = ::LoadLibraryW(L"version.dll");
  EXPECT_NE(version, nullptr);
  if (version) ::FreeLibrary(version);
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring planted = std::wstring(temp) + L"vesk_planted_test.dll";
  ASSERT_TRUE(::CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), planted.c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ::SetCurrentDirectoryW(temp);
  HMODULE fromCurrentFolder = ::LoadLibraryW(L"vesk_planted_test.dll");
  EXPECT_EQ(fromCurrentFolder, nullptr) << "the current folder must not be searched";
  if (fromCurrentFolder) ::FreeLibrary(fromCurrentFolder);
  ::SetCurrentDirectoryW(previous);
  ::DeleteFileW(planted.c_str());

  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  EXPECT_EQ(CurrentSessionId(), session);
}

}  // namespace
}  // namespace vesk::host
