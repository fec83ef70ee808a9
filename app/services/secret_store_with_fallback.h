#pragma once

#include <memory>

#include "app/services/secret_store.h"

namespace vesk {

// The credential store first; when it cannot be reached, the owner-only fallback store, with one
// diagnostic line naming the key (never the value). Reads look in the credential store, then the fallback;
// removing a key removes it from both.
//
// Whenever the credential store could not take a write or a removal, whatever it still holds for that key
// is stale: a marker in the fallback store says so, and every read ignores the credential store's value
// (and tries the removal again) until that removal has succeeded. So a sign-out while the credential store
// is away cannot bring the old token back, nor hide a newer sign-in kept in the fallback.
class SecretStoreWithFallback : public SecretStore {
 public:
  SecretStoreWithFallback(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

  // The fallback store's key of the marker for `key`.
  static QString staleMarkerKey(const QString& key);

 private:
  std::shared_ptr<SecretStore> primary_;
  std::shared_ptr<SecretStore> fallback_;
};

}  // namespace vesk
