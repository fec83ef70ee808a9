#pragma once

#include "app/services/secret_store.h"

namespace vesk {

// One owner-only file per key (0600 inside a 0700 folder on POSIX; on Windows the per-user application
// data folder). The fallback when the credential store cannot be reached.
class SecretStoreFile : public SecretStore {
 public:
  explicit SecretStoreFile(QString directory);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

  QString pathFor(const QString& key) const;

  // <per-user application data>/secrets
  static QString defaultDirectory();

 private:
  QString directory_;
};

}  // namespace vesk
