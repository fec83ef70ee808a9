#include "host/controller/system_proxy.h"

#include <cstring>
#include <vector>

#include "host/controller/journal_file.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kTextBufferBytes = 8192;

std::vector<std::uint8_t> DwordBytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// UTF-16 little-endian with the terminating NUL, as REG_SZ data.
std::vector<std::uint8_t> TextBytes(const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (wchar_t c : text) {
    const auto unit = static_cast<std::uint16_t>(c);
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::uint32_t ReadDword(SystemApi& api, Handle key, const std::wstring& name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (api.RegQueryValueExW(key, name, 4, type, data) != win::kErrorSuccess) return 0;
  if (type != win::kRegDword || data.size() != 4) return 0;
  std::uint32_t value = 0;
  std::memcpy(&value, data.data(), 4);
  return value;
}

std::wstring ReadText(SystemApi& api, Handle key, const std::wstring& name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (api.RegQueryValueExW(key, name, kTextBufferBytes, type, data) != win::kErrorSuccess) return {};
  if ((type != win::kRegSz && type != win::kRegExpandSz) || data.size() < 2) return {};
  std::wstring text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

void Refresh(SystemApi& api) {
  api.SendNotifyMessageW(win::kWmSettingChange, L"InternetSettings");
  api.InternetSetOptionW(win::kInternetOptionSettingsChanged);
  api.InternetSetOptionW(win::kInternetOptionRefresh);
}

void WriteTextOrDelete(SystemApi& api, Handle key, const std::wstring& name, const std::wstring& text) {
  if (text.empty()) {
    api.RegDeleteValueW(key, name);
  } else {
    api.RegSetValueExW(key, name, win::kRegSz, TextBytes(text));
  }
}

}  // namespace

void SetSystemProxy(ControllerState& state, SystemApi& api, std::int64_t port) {
  if (port < 1 || port > 65535) port = kDefaultMixedPort;
  Handle key = kNoHandle;
  if (api.RegOpenKeyExW(kInternetSettingsKey, key) != win::kErrorSuccess) return;
  if (!state.proxySaved) {
    state.savedProxyEnable = ReadDword(api, key, L"ProxyEnable");
    state.savedProxyServer = ReadText(api, key, L"ProxyServer");
    state.savedProxyOverride = ReadText(api, key, L"ProxyOverride");
    state.savedAutoDetect = ReadDword(api, key, L"AutoDetect");
    state.proxySaved = true;
    state.journal.proxy = NetworkJournal::SavedProxy{state.savedProxyEnable, state.savedProxyServer,
                                                     state.savedProxyOverride, state.savedAutoDetect};
    if (!JournalBeforeChange(state, api)) {
      // Not written down, so not changed: nothing could put the user's values back after a crash.
      state.journal.proxy.reset();
      state.proxySaved = false;
      api.RegCloseKey(key);
      return;
    }
  }
  api.RegSetValueExW(key, L"ProxyEnable", win::kRegDword, DwordBytes(1));
  api.RegSetValueExW(key, L"ProxyServer", win::kRegSz, TextBytes(L"127.0.0.1:" + std::to_wstring(port)));
  api.RegSetValueExW(key, L"AutoDetect", win::kRegDword, DwordBytes(0));
  std::wstring bypass = kProxyBypassList;
  if (!state.savedProxyOverride.empty()) bypass += L";" + state.savedProxyOverride;
  api.RegSetValueExW(key, L"ProxyOverride", win::kRegSz, TextBytes(bypass));
  api.RegCloseKey(key);
  state.proxyApplied = true;
  Refresh(api);
}

void RestoreSystemProxy(TunnelRecord& state, SystemApi& api) {
  Handle key = kNoHandle;
  if (api.RegOpenKeyExW(kInternetSettingsKey, key) != win::kErrorSuccess) {
    state.proxyApplied = false;
    state.proxySaved = false;
    state.journal.proxy.reset();
    return;
  }
  api.RegSetValueExW(key, L"ProxyEnable", win::kRegDword, DwordBytes(state.savedProxyEnable));
  WriteTextOrDelete(api, key, L"ProxyServer", state.savedProxyServer);
  WriteTextOrDelete(api, key, L"ProxyOverride", state.savedProxyOverride);
  api.RegSetValueExW(key, L"AutoDetect", win::kRegDword, DwordBytes(state.savedAutoDetect));
  api.RegCloseKey(key);
  state.proxyApplied = false;
  state.proxySaved = false;
  state.journal.proxy.reset();
  Refresh(api);
}

}  // namespace vesk::controller

