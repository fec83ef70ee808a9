// veskvpn_service: the tunnel controller as a Windows service ("VeskVPN Tunnel", LocalSystem). The window,
// running as the signed-in user, reaches it over \\.\pipe\VeskVPN.Tunnel; the service keeps its journal,
// the cores' documents and their log in %ProgramData%\VeskVPN, a folder only SYSTEM and Administrators
// can write.
//
//   veskvpn_service.exe             run under the service manager
//   veskvpn_service.exe --install   register (or re-point) the service and start it; used by the installer
//   veskvpn_service.exe --stop      stop it and wait; used before the installer replaces files
//   veskvpn_service.exe --uninstall stop and delete the service

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <string>

#include "host/controller/core_watch.h"
#include "host/controller/journal_file.h"
#include "host/controller/protected_folder.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/vpn_channel.h"
#include "host/service/service_registration_win32.h"
#include "host/service/tunnel_pipe_server_win32.h"
#include "host/service/tunnel_service_dispatcher.h"

namespace {

using vesk::service::PipeConnection;
using vesk::service::TunnelServiceDispatcher;

constexpr UINT kConnectionOpened = WM_APP + 1;  // lParam: PipeConnection*, taken over
constexpr UINT kMessageArrived = WM_APP + 2;    // wParam: connection id; lParam: std::vector<uint8_t>*
constexpr UINT kConnectionClosed = WM_APP + 3;  // wParam: connection id
constexpr UINT kStopService = WM_APP + 4;
constexpr UINT_PTR kCoreWatchTimer = 1;
constexpr UINT kCoreWatchMs = 1000;
constexpr DWORD kReplyWriteMs = 5000;
constexpr wchar_t kWindowClass[] = L"VeskVPNTunnelService";

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HWND g_window = nullptr;

void Log(const char* text) { std::fprintf(stderr, "veskvpn_service: %s\n", text); }

void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHintMs = 0) {
  if (g_statusHandle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHintMs;
  SetServiceStatus(g_statusHandle, &status);
}

// The program's folder, without the trailing separator.
std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L'\\'));
}

// Everything the controller thread owns: the record, the connections and the dispatcher over them.
struct ServiceThread {
  vesk::controller::ControllerState& state = vesk::controller::ProcessControllerState();
  vesk::controller::SystemApi& api = vesk::controller::ProcessSystemApi();
  std::map<TunnelServiceDispatcher::ConnectionId, std::unique_ptr<PipeConnection>> connections;
  TunnelServiceDispatcher::ConnectionId nextId = 1;
  TunnelServiceDispatcher dispatcher{state, api, [this](TunnelServiceDispatcher::ConnectionId id, std::vector<std::uint8_t> message) {
    const auto found = connections.find(id);
    if (found != connections.end()) found->second->Send(message, kReplyWriteMs);
  }};

  void Opened(std::unique_ptr<PipeConnection> connection) {
    const auto id = nextId++;
    PipeConnection& started = *connection;
    connections.emplace(id, std::move(connection));
    dispatcher.Opened(id);
    // The handlers run on the connection's reader thread: they only post to this one.
    started.Start(
        [id](std::vector<std::uint8_t> message) {
          auto* copy = new std::vector<std::uint8_t>(std::move(message));
          if (!PostMessageW(g_window, kMessageArrived, WPARAM(id), LPARAM(copy))) delete copy;
        },
        [id](bool broken) {
          if (broken) Log("a connection sent a broken frame and was closed");
          PostMessageW(g_window, kConnectionClosed, WPARAM(id), 0);
        });
  }

  void Arrived(TunnelServiceDispatcher::ConnectionId id, const std::vector<std::uint8_t>& message) {
    if (dispatcher.Arrived(id, message)) return;
    Log("a connection sent a call the channel does not have and was closed");
    const auto found = connections.find(id);
    if (found != connections.end()) found->second->Close();
  }

  void Closed(TunnelServiceDispatcher::ConnectionId id) {
    dispatcher.Closed(id);
    connections.erase(id);
  }
};

ServiceThread* g_thread = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_thread == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case kConnectionOpened:
      g_thread->Opened(std::unique_ptr<PipeConnection>(reinterpret_cast<PipeConnection*>(lParam)));
      return 0;
    case kMessageArrived: {
      const std::unique_ptr<std::vector<std::uint8_t>> bytes(reinterpret_cast<std::vector<std::uint8_t>*>(lParam));
      g_thread->Arrived(TunnelServiceDispatcher::ConnectionId(wParam), *bytes);
      return 0;
    }
    case kConnectionClosed:
      g_thread->Closed(TunnelServiceDispatcher::ConnectionId(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kCoreWatchTimer) vesk::controller::WatchCores(g_thread->state, g_thread->api);
      return 0;
    case kStopService:
      vesk::controller::StopAllBeforeExit(g_thread->state, g_thread->api);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The service's life on the calling thread: folders, the journal left behind, the pipe, then the message
// loop that every call, timer and nested wait of the controller runs on. The exit code.
DWORD RunService(void (*running)()) {
  ServiceThread thread;
  const std::wstring folder = vesk::controller::ServiceControllerFolder(thread.api);
  if (folder.empty()) {
    Log("cannot create its protected folder under ProgramData");
    return ERROR_ACCESS_DENIED;
  }
  thread.state.protectedFolder = folder;
  const std::wstring programFolder = ProgramFolder();
  for (const std::string& line : vesk::controller::ReplayJournal(thread.api, folder, programFolder + L"\\bin")) {
    std::fprintf(stderr, "veskvpn_service: %s\n", line.c_str());
  }

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassW(&windowClass);
  g_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
  if (g_window == nullptr) return GetLastError();
  g_thread = &thread;

  vesk::service::TunnelPipeServer server(vesk::service::kTunnelPipeName,
                                         programFolder + L"\\" + vesk::service::kClientImageName);
  if (!server.Listen([](std::unique_ptr<PipeConnection> connection) {
        if (!PostMessageW(g_window, kConnectionOpened, 0, LPARAM(connection.get()))) return;
        connection.release();
      })) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "veskvpn_service: cannot create the pipe (error %lu)\n", error);
    g_thread = nullptr;
    DestroyWindow(g_window);
    return error;
  }
  SetTimer(g_window, kCoreWatchTimer, kCoreWatchMs, nullptr);
  running();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  server.Stop();
  // Readers still running post to the window until they have ended: end them before it goes.
  thread.connections.clear();
  MSG left;
  while (PeekMessageW(&left, g_window, kMessageArrived, kMessageArrived, PM_REMOVE)) {
    delete reinterpret_cast<std::vector<std::uint8_t>*>(left.lParam);
  }
  while (PeekMessageW(&left, g_window, kConnectionOpened, kConnectionOpened, PM_REMOVE)) {
    delete reinterpret_cast<PipeConnection*>(left.lParam);
  }
  g_thread = nullptr;
  DestroyWindow(g_window);
  g_window = nullptr;
  return NO_ERROR;
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 30000);
    if (g_window != nullptr) PostMessageW(g_window, kStopService, 0, 0);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(vesk::service::kServiceName, ControlHandler, nullptr);
  if (g_statusHandle == nullptr) return;
  ReportStatus(SERVICE_START_PENDING, NO_ERROR, 30000);
  const DWORD exitCode = RunService([] { ReportStatus(SERVICE_RUNNING); });
  ReportStatus(SERVICE_STOPPED, exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A service of LocalSystem loads DLLs only from System32 and its own folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (argc == 2 && std::wcscmp(argv[1], L"--install") == 0) return vesk::service::InstallService(ProgramFolder());
  if (argc == 2 && std::wcscmp(argv[1], L"--stop") == 0) return vesk::service::StopService();
  if (argc == 2 && std::wcscmp(argv[1], L"--uninstall") == 0) return vesk::service::UninstallService();
  if (argc != 1) {
    std::fprintf(stderr, "usage: veskvpn_service.exe [--install | --stop | --uninstall]\n");
    return 2;
  }
  std::wstring name = vesk::service::kServiceName;
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "veskvpn_service: runs only under the service manager (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
