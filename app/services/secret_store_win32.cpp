// Secrets in the Windows Credential Manager: generic credentials named "VeskVPN/<key>", the value as
// UTF-8 bytes, persisted for the local user on this machine.
#include <windows.h>
#include <wincred.h>

#include "app/services/secret_store.h"

namespace vesk {
namespace {

constexpr auto kTargetPrefix = L"VeskVPN/";

std::wstring targetName(const QString& key) { return kTargetPrefix + key.toStdWString(); }

QString systemMessage(DWORD code) {
  return QStringLiteral("Credential Manager error %1").arg(static_cast<unsigned long>(code));
}

class SecretStoreWin32 : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    const std::wstring target = targetName(key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_FOUND) co_return std::nullopt;
      throw SecretStoreUnavailable(systemMessage(error));
    }
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                            static_cast<qsizetype>(credential->CredentialBlobSize));
    CredFree(credential);
    co_return value;
  }

  QCoro::Task<void> write(QString key, QString value) override {
    const std::wstring target = targetName(key);
    std::wstring user = key.toStdWString();
    QByteArray blob = value.toUtf8();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(target.c_str());
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // A value over the store's size limit fails here too, and then goes to the fallback file.
    if (!CredWriteW(&credential, 0)) throw SecretStoreUnavailable(systemMessage(GetLastError()));
    co_return;
  }

  QCoro::Task<void> remove(QString key) override {
    const std::wstring target = targetName(key);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NOT_FOUND) throw SecretStoreUnavailable(systemMessage(error));
    }
    co_return;
  }
};

}  // namespace

std::shared_ptr<SecretStore> SecretStore::credentialStore() { return std::make_shared<SecretStoreWin32>(); }

}  // namespace vesk
