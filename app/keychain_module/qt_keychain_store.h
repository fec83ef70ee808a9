#pragma once

#include "app/services/secret_store.h"

namespace vesk {

// Secrets in the desktop's credential store through QtKeychain (Secret Service on Linux): service name
// "VeskVPN", account = the key name. A store that cannot be reached raises SecretStoreUnavailable.
class QtKeychainStore : public SecretStore {
 public:
  static constexpr auto kServiceName = "VeskVPN";

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
};

}  // namespace vesk
