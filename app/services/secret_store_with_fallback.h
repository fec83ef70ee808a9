#pragma once

#include <memory>

#include "app/services/secret_store.h"

namespace vesk {

// The credential store first; when it cannot be reached, the owner-only fallback store, with one
// diagnostic line naming the key (never the value). Reads look in the credential store, then the fallback;
// removing a key removes it from both.
class SecretStoreWithFallback : public SecretStore {
 public:
  SecretStoreWithFallback(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  std::shared_ptr<SecretStore> primary_;
  std::shared_ptr<SecretStore> fallback_;
};

}  // namespace vesk
