#pragma once

// The current user's system proxy: saved, written, restored.

#include <cstdint>
#include <string>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr wchar_t kProxyBypassList[] =
    L"localhost;127.0.0.1;127.*;10.*;192.168.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;"
    L"172.22.*;172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;<local>";
inline constexpr std::uint32_t kDefaultMixedPort = 7890;

// Points the per-user proxy at 127.0.0.1:port, saving the user's values first (only once while saved).
void SetSystemProxy(ControllerState& state, SystemApi& api, std::int64_t port);

// Puts the saved values back; absent ones return as 0 (DWORDs) or stay deleted (texts).
void RestoreSystemProxy(TunnelRecord& state, SystemApi& api);

}  // namespace vesk::controller
