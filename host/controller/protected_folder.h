#pragma once

// The controller's own folders under ProgramData: what it runs from, writes and replays lives where
// only SYSTEM and Administrators can write, never in a folder that any program of the user can change.

#include <string>

#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kControllerFolderName[] = L"VeskVPN";

// <ProgramData>\VeskVPN, protected: the service's folder. Empty when it cannot be made protected.
std::wstring ServiceControllerFolder(SystemApi& api);

// <ProgramData>\VeskVPN\<user SID>, protected like its parent: the folder of a controller that runs
// inside the user's window, one per user so that two users' journals never meet. Empty when either
// folder cannot be made protected (also without administrator rights).
std::wstring InProcessControllerFolder(SystemApi& api);

}  // namespace vesk::controller
