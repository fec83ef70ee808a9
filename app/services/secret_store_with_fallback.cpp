#include "app/services/secret_store_with_fallback.h"

#include "app/services/diagnostic_log.h"
#include "app/services/secret_store_file.h"

namespace vesk {

namespace {

constexpr auto kStaleMarkerSuffix = "_stale";
constexpr auto kStaleMarkerValue = "1";

// Removes `key` from the credential store; false when the store cannot be reached. A refusal passes on.
QCoro::Task<bool> removeFromPrimary(std::shared_ptr<SecretStore> primary, QString key) {
  try {
    co_await primary->remove(key);
  } catch (const SecretStoreUnavailable&) {
    co_return false;
  }
  co_return true;
}

}  // namespace

SecretStoreWithFallback::SecretStoreWithFallback(std::shared_ptr<SecretStore> primary,
                                                 std::shared_ptr<SecretStore> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

QString SecretStoreWithFallback::staleMarkerKey(const QString& key) {
  return key + QLatin1String(kStaleMarkerSuffix);
}

QCoro::Task<std::optional<QString>> SecretStoreWithFallback::read(QString key) {
  // Keep both stores alive across the waits even if this object is dropped meanwhile.
  const auto primary = primary_;
  const auto fallback = fallback_;
  const QString marker = staleMarkerKey(key);
  if (co_await fallback->read(marker)) {
    if (co_await removeFromPrimary(primary, key)) co_await fallback->remove(marker);
    co_return co_await fallback->read(key);
  }
  try {
    if (auto value = co_await primary->read(key)) co_return value;
  } catch (const SecretStoreUnavailable&) {
  }
  co_return co_await fallback->read(key);
}

QCoro::Task<void> SecretStoreWithFallback::write(QString key, QString value) {
  const auto primary = primary_;
  const auto fallback = fallback_;
  const QString marker = staleMarkerKey(key);
  bool stored = false;
  try {
    co_await primary->write(key, value);
    stored = true;
  } catch (const SecretStoreUnavailable& error) {
    DiagnosticLog::add(QStringLiteral("storage.secret: credential store unavailable (%1), %2 kept in owner-only file")
                           .arg(error.message(), key));
  }
  if (stored) {
    // The credential store holds the newest value again; a stale copy from an earlier fallback must not
    // come back when the store is away.
    co_await fallback->remove(marker);
    co_await fallback->remove(key);
  } else {
    // An older value may still sit in the credential store; it must not win over this one when it is back.
    co_await fallback->write(marker, QLatin1String(kStaleMarkerValue));
    co_await fallback->write(key, value);
  }
}

QCoro::Task<void> SecretStoreWithFallback::remove(QString key) {
  const auto primary = primary_;
  const auto fallback = fallback_;
  const QString marker = staleMarkerKey(key);
  if (co_await removeFromPrimary(primary, key)) {
    co_await fallback->remove(marker);
  } else {
    DiagnosticLog::add(
        QStringLiteral("storage.secret: credential store unavailable, removal of %1 pending").arg(key));
    // Marked before the fallback copy goes: a failure here leaves the value in place and reaches the caller.
    co_await fallback->write(marker, QLatin1String(kStaleMarkerValue));
  }
  co_await fallback->remove(key);
}

std::shared_ptr<SecretStore> SecretStore::platform() {
  static const std::shared_ptr<SecretStore> store = std::make_shared<SecretStoreWithFallback>(
      credentialStore(), std::make_shared<SecretStoreFile>(SecretStoreFile::defaultDirectory()));
  return store;
}

}  // namespace vesk
