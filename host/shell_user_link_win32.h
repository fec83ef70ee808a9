#pragma once

// Opening a link as the signed-in user while the host runs as administrator: a browser started by an
// elevated process would run elevated too. The desktop's own shell (Explorer, running as the user) is
// asked to open it instead. Plain C++ without Qt; no <windows.h> here.

#include <string>

namespace vesk::host {

// Whether this process runs with an elevated token.
bool IsProcessElevated();

// Hands `link` to the desktop shell's ShellExecute (IShellWindows -> the desktop's shell view ->
// IShellDispatch2), so it opens in the user's default browser with the user's rights. False when there
// is no desktop shell or it refused. COM must be initialised on the calling thread.
bool OpenAsDesktopUser(const std::wstring& link);

}  // namespace vesk::host
