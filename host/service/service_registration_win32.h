#pragma once

// The tunnel service's entry in the service manager: what the installer and the uninstaller run
// (veskvpn_service.exe --install / --stop / --uninstall). Each answers a Win32 error number, 0 for success.

#include <windows.h>

#include <string>

namespace vesk::service {

inline constexpr wchar_t kServiceName[] = L"VeskVPNTunnel";
inline constexpr wchar_t kServiceDisplayName[] = L"VeskVPN Tunnel";

// Gives programFolder its protected access list (SYSTEM and Administrators full control, users read and
// execute), registers the service of programFolder\veskvpn_service.exe (LocalSystem, automatic start,
// restarted on failure) or points an existing entry at it, and starts it; waits until it runs.
DWORD InstallService(const std::wstring& programFolder);
// Stops the service and waits until it has stopped; 0 also when it is not installed or not running.
DWORD StopService();
// Stops and deletes the service; 0 also when it is not installed.
DWORD UninstallService();

}  // namespace vesk::service
