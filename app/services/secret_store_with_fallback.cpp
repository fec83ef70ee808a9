#include "app/services/secret_store_with_fallback.h"

#include "app/services/diagnostic_log.h"
#include "app/services/secret_store_file.h"

namespace vesk {

SecretStoreWithFallback::SecretStoreWithFallback(std::shared_ptr<SecretStore> primary,
                                                 std::shared_ptr<SecretStore> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

QCoro::Task<std::optional<QString>> SecretStoreWithFallback::read(QString key) {
  // Keep both stores alive across the waits even if this object is dropped meanwhile.
  const auto primary = primary_;
  const auto fallback = fallback_;
  try {
    if (auto value = co_await primary->read(key)) co_return value;
  } catch (const SecretStoreUnavailable&) {
  }
  co_return co_await fallback->read(key);
}

QCoro::Task<void> SecretStoreWithFallback::write(QString key, QString value) {
  const auto primary = primary_;
  const auto fallback = fallback_;
  bool stored = false;
  try {
    co_await primary->write(key, value);
    stored = true;
  } catch (const SecretStoreUnavailable& error) {
    DiagnosticLog::add(QStringLiteral("storage.secret: credential store unavailable (%1), %2 kept in owner-only file")
                           .arg(error.message(), key));
  }
  if (stored) {
    // A stale copy from an earlier fallback must not come back when the credential store is away.
    co_await fallback->remove(key);
  } else {
    co_await fallback->write(key, value);
  }
}

QCoro::Task<void> SecretStoreWithFallback::remove(QString key) {
  const auto primary = primary_;
  const auto fallback = fallback_;
  try {
    co_await primary->remove(key);
  } catch (const SecretStoreUnavailable&) {
    // Nothing can be in a store that cannot be reached now; the fallback copy still goes.
  }
  co_await fallback->remove(key);
}

std::shared_ptr<SecretStore> SecretStore::platform() {
  static const std::shared_ptr<SecretStore> store = std::make_shared<SecretStoreWithFallback>(
      credentialStore(), std::make_shared<SecretStoreFile>(SecretStoreFile::defaultDirectory()));
  return store;
}

}  // namespace vesk
