#pragma once

// The host's Windows-only start-up steps: console, COM, command line and the title-bar theme. Plain C++
// without Qt (so it cross-builds with mingw-w64 and runs under Wine); the header keeps <windows.h> out of
// its includers, so window handles and messages travel as void*.

#include <optional>
#include <string>
#include <vector>

namespace vesk::host {

// Attaches to the parent process's console; failing that, when a debugger is present, opens a console
// and points standard output and standard error at it. Either console is set to show UTF-8 (its code
// page before is restored at exit).
void AttachOrOpenConsole();

// CoInitializeEx for an apartment-threaded apartment; true when COM is usable on this thread.
bool InitializeComApartment();
void UninitializeComApartment();

// UTF-16 to UTF-8 rejecting invalid characters; an argument that does not convert becomes empty.
std::string Utf8FromWide(const std::wstring& text);

// Every argument after the program name of `commandLine` (GetCommandLineW() when null), as UTF-8.
std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine = nullptr);

// HKCU\...\Themes\Personalize\AppsUseLightTheme as a DWORD; empty when it cannot be read.
std::optional<unsigned long> ReadAppsUseLightTheme();

// Sets the immersive dark-mode attribute of the top-level window `hwnd` from AppsUseLightTheme (dark
// exactly when it is 0). A failed read changes nothing. Returns whether the attribute was written.
bool ApplyTitleBarTheme(void* hwnd);

// Gives the window the program's icon resource `resourceId`, large and small.
void ApplyWindowIcon(void* hwnd, int resourceId);

// The process's peak working set (its peak resident memory), for the start-up measurement.
std::optional<unsigned long long> PeakWorkingSetKib();

// Whether the MSG at `message` tells that the desktop's colours changed (the title-bar theme is re-read).
bool IsColorizationChangeMessage(const void* message);

// Whether the MSG at `message` is WM_ENDSESSION telling that the session really ends (the host must
// leave the network as it found it before returning).
bool IsSessionEndingMessage(const void* message);

// Limits the search for DLLs loaded by name to System32 and the program's folder (never the current
// folder or PATH). Call first thing in main. False when the system refused.
bool LimitDllSearchToSystemAndProgram();

// The Remote Desktop session this process runs in.
unsigned long CurrentSessionId();

// Lets process `processId` bring its window to the front (a later start hands over to the first copy).
void AllowProcessToTakeForeground(long long processId);

}  // namespace vesk::host
