#pragma once

// Generic credentials of the Windows Credential Manager, without Qt, so the calls cross-build with
// mingw-w64 and are exercised under Wine.
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::credential_manager {

struct Result {
  bool ok = false;
  uint32_t error = 0;  // GetLastError() when !ok
};

// The value's UTF-8 bytes under target "VeskVPN/<key>", persisted for the local user on this machine.
Result Write(const std::wstring& key, const std::string& utf8Value);
// nullopt with ok=true when the credential does not exist.
std::optional<std::string> Read(const std::wstring& key, Result& result);
// A missing credential counts as removed.
Result Remove(const std::wstring& key);

}  // namespace vesk::credential_manager
