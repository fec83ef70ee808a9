// Secrets in the Windows Credential Manager (see credential_manager_win32.h).
#include "app/services/credential_manager_win32.h"
#include "app/services/secret_store.h"

namespace vesk {
namespace {

QString systemMessage(uint32_t code) {
  return QStringLiteral("Credential Manager error %1").arg(static_cast<unsigned long>(code));
}

class SecretStoreWin32 : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    credential_manager::Result result;
    const std::optional<std::string> value = credential_manager::Read(key.toStdWString(), result);
    if (!result.ok) throw SecretStoreUnavailable(systemMessage(result.error));
    if (!value) co_return std::nullopt;
    co_return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
  }

  QCoro::Task<void> write(QString key, QString value) override {
    const QByteArray utf8 = value.toUtf8();
    const auto result = credential_manager::Write(key.toStdWString(), std::string(utf8.constData(), utf8.size()));
    if (!result.ok) throw SecretStoreUnavailable(systemMessage(result.error));
    co_return;
  }

  QCoro::Task<void> remove(QString key) override {
    const auto result = credential_manager::Remove(key.toStdWString());
    if (!result.ok) throw SecretStoreUnavailable(systemMessage(result.error));
    co_return;
  }
};

}  // namespace

std::shared_ptr<SecretStore> SecretStore::credentialStore() { return std::make_shared<SecretStoreWin32>(); }

}  // namespace vesk
