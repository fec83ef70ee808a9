#include "app/services/credential_manager_win32.h"

#include <windows.h>
#include <wincred.h>

namespace vesk::credential_manager {
namespace {

std::wstring targetName(const std::wstring& key) { return L"VeskVPN/" + key; }

}  // namespace

Result Write(const std::wstring& key, const std::string& utf8Value) {
  std::wstring target = targetName(key);
  std::wstring user = key;
  std::string blob = utf8Value;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // A value over the store's size limit fails here too, and the caller then uses its fallback.
  if (!CredWriteW(&credential, 0)) return {false, GetLastError()};
  return {true, 0};
}

std::optional<std::string> Read(const std::wstring& key, Result& result) {
  const std::wstring target = targetName(key);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD error = GetLastError();
    result = error == ERROR_NOT_FOUND ? Result{true, 0} : Result{false, error};
    return std::nullopt;
  }
  std::string value(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  result = {true, 0};
  return value;
}

Result Remove(const std::wstring& key) {
  const std::wstring target = targetName(key);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_FOUND) return {false, error};
  }
  return {true, 0};
}

}  // namespace vesk::credential_manager
