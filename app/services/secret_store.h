#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/foundation/app_error.h"

namespace vesk {

// The credential store could not be reached (no keyring service, no session bus, a store that refuses
// the value). Callers may fall back to another store.
class SecretStoreUnavailable : public AppError {
 public:
  using AppError::AppError;
};

// A place for values that must not sit in the plain settings store. Keys are the store's key names.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value, or nothing when the key is absent.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an absent key is not an error.
  virtual QCoro::Task<void> remove(QString key) = 0;

  // The operating system's credential store (Secret Service through QtKeychain, or the Windows
  // Credential Manager), without any fallback.
  static std::shared_ptr<SecretStore> credentialStore();

  // The credential store backed by owner-only files in the per-user application data folder; shared by
  // every StorageService of the process.
  static std::shared_ptr<SecretStore> platform();
};

}  // namespace vesk
