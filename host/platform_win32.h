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

}  // namespace vesk::host
