/*
 * Wraps the Win32 calls the host needs around start-up and its windows: console output, COM, text
 * conversion, theme and icon, memory and session queries, message tests. The functions are largely
 * independent of one another. The console code is the part that keeps state, a saved code page
 * that an exit handler puts back. The title-bar path reads a registry value and hands the result
 * to DWM. Where a failure is reported, it comes back as false, an empty value or 0.
 */
#include "host/platform_win32.h"

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <iostream>

namespace vesk::host {

namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
// WC_ERR_INVALID_CHARS: fail instead of substituting for unpaired surrogates.
constexpr DWORD kRejectInvalidCharacters = 128;

void ReopenOnConsole(FILE* stream, int descriptor) {
  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) _dup2(_fileno(stdout), descriptor);
}

// The program writes UTF-8 to standard output and error; a console shows it as such only in code page
// 65001. The console is the parent's, so its own code page comes back when the program ends.
UINT g_consoleCodePageBefore = 0;

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(g_consoleCodePageBefore); }

void ShowUtf8OnConsole() {
  g_consoleCodePageBefore = ::GetConsoleOutputCP();
  // Zero means the query failed, and a console already in UTF-8 needs no change; in both cases no
  // exit handler is registered.
  if (g_consoleCodePageBefore == 0 || g_consoleCodePageBefore == CP_UTF8) return;
  // Registered only after the switch succeeded. An atexit handler takes no arguments, so the
  // earlier code page travels in the global.
  if (::SetConsoleOutputCP(CP_UTF8)) std::atexit(&RestoreConsoleCodePage);
}

}  // namespace

void AttachOrOpenConsole() {
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    ShowUtf8OnConsole();
    return;
  }
  // The debugger test comes first, so an ordinary start without a parent console does not open a
  // console window.
  if (!::IsDebuggerPresent() || !::AllocConsole()) return;
  ReopenOnConsole(stdout, 1);
  ReopenOnConsole(stderr, 2);
  std::ios::sync_with_stdio();
  ShowUtf8OnConsole();
}

bool InitializeComApartment() {
  // S_FALSE, for a thread already initialised this way, counts as success too. Each success needs
  // its own UninitializeComApartment on the same thread; a thread already in another COM mode
  // gives false and needs none.
  return SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void UninitializeComApartment() { ::CoUninitialize(); }

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // This first call only measures. The length is passed explicitly, so no terminator is counted
  // and embedded nulls are converted like other characters. A single U+00E9 has length 1 and gives
  // size 2.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, kRejectInvalidCharacters, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, kRejectInvalidCharacters, text.data(), length, utf8.data(), size, nullptr,
                            nullptr) != size)
    return {};
  return utf8;
}

std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(commandLine ? commandLine : ::GetCommandLineW(), &count);
  if (!argv) return arguments;
  // Entry 0 is the program name. An argument that fails to convert is still added, as an empty
  // string, so the later ones keep their positions.
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

std::optional<unsigned long> ReadAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The type filter makes a value of another registry type fail, so four bytes are enough for the
  // result.
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue,
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool ApplyTitleBarTheme(void* hwnd) {
  const std::optional<unsigned long> light = ReadAppsUseLightTheme();
  if (!light || !hwnd) return false;
  // DWM reads a four-byte BOOL here; a one-byte bool would have the wrong size.
  const BOOL dark = *light == 0 ? TRUE : FALSE;
  return SUCCEEDED(
      ::DwmSetWindowAttribute(static_cast<HWND>(hwnd), kImmersiveDarkModeAttribute, &dark, sizeof(dark)));
}

void ApplyWindowIcon(void* hwnd, int resourceId) {
  if (!hwnd) return;
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  // Asks for the sizes the system currently uses for large and small icons. Each result is tested
  // by itself, so a failed load of one size still lets the other be set.
  const auto load = [&](int metricX, int metricY) {
    return static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                           ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY), 0));
  };
  // Shared by the window for its lifetime; the process ends with it.
  if (HICON bigIcon = load(SM_CXICON, SM_CYICON))
    ::SendMessageW(static_cast<HWND>(hwnd), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  if (HICON smallIcon = load(SM_CXSMICON, SM_CYSMICON))
    ::SendMessageW(static_cast<HWND>(hwnd), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

std::optional<unsigned long long> PeakWorkingSetKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return std::nullopt;
  // Bytes to whole KiB, rounded down: 10,241,000 bytes give 10,000.
  return counters.PeakWorkingSetSize / 1024;
}

bool IsColorizationChangeMessage(const void* message) {
  return message && static_cast<const MSG*>(message)->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

bool IsSessionEndingMessage(const void* message) {
  if (!message) return false;
  const MSG* msg = static_cast<const MSG*>(message);
  // WM_ENDSESSION is also sent with a wParam of FALSE, when the session is not ending after all.
  return msg->message == WM_ENDSESSION && msg->wParam != FALSE;
}

bool LimitDllSearchToSystemAndProgram() {
  // Applies to the whole process and to later loads; DLLs the program links to at load time are
  // already in by then.
  return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != FALSE;
}

unsigned long CurrentSessionId() {
  DWORD session = 0;
  // Session 0 exists as well, so a caller cannot tell a failed lookup from a process running
  // there.
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return 0;
  return session;
}

void AllowProcessToTakeForeground(long long processId) {
  if (processId > 0 && processId <= 0xFFFFFFFFLL) ::AllowSetForegroundWindow(static_cast<DWORD>(processId));
}

}  // namespace vesk::host
