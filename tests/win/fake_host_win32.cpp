// Stands in for the host program: starts one core (the fake in bin\) the way the controller does,
// writes the core's process id to the file named by VESK_FAKE_HOST_PID_FILE, and waits to be killed.

#include <windows.h>

#include <string>

#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/protected_folder.h"
#include "host/controller/system_api_win32.h"

int main() {
  using namespace vesk::controller;
  Win32SystemApi api;
  ControllerState state;
  state.protectedFolder = InProcessControllerFolder(api);
  wchar_t pidFile[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VESK_FAKE_HOST_PID_FILE", pidFile, MAX_PATH) == 0) return 2;
  if (!LaunchXray(state, api, BinDir(api), L"C:\\fake-host.json")) return 3;
  // The journal this left is not the test's business.
  RemoveJournal(api, state.protectedFolder);
  const std::string pid = std::to_string(GetProcessId(reinterpret_cast<HANDLE>(state.xrayProcess)));
  HANDLE file = CreateFileW(pidFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(file);
  Sleep(INFINITE);
  return 0;
}
