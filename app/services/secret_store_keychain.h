#pragma once

#include <QString>
#include <memory>

#include "app/services/secret_store.h"

namespace vesk {

// Secrets in the desktop's credential store (Secret Service on Linux) through the keychain module
// (app/keychain_module), which brings QtKeychain, libsecret and GIO with it. The module is loaded on the
// first read, write or removal, and not before the window's first frame (FirstFrameGate), only from the
// absolute path given, so no library search path can put another one in its place. A module that cannot be
// found or loaded leaves the store unreachable (SecretStoreUnavailable) and says so once in the log.
class SecretStoreKeychain : public SecretStore {
 public:
  // <folder of the running program>/data/veskvpn_keychain.so, beside data/app.so; empty without an
  // application object.
  static QString defaultModulePath();

  // `modulePath`: the module's absolute path; empty means defaultModulePath(), looked up at first use.
  explicit SecretStoreKeychain(QString modulePath = {});

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  // The module's store, loaded on the first call; raises SecretStoreUnavailable when it cannot be.
  QCoro::Task<std::shared_ptr<SecretStore>> store();
  std::shared_ptr<SecretStore> load();

  QString modulePath_;
  std::shared_ptr<SecretStore> store_;
  QString failure_;
};

}  // namespace vesk
