#include "app/services/secret_store_keychain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include "app/keychain_module/keychain_module.h"
#include "app/services/diagnostic_log.h"
#include "app/startup/first_frame_gate.h"

namespace vesk {

QString SecretStoreKeychain::defaultModulePath() {
  if (!QCoreApplication::instance()) return {};
  return QCoreApplication::applicationDirPath() + QStringLiteral("/data/") +
         QString::fromLatin1(kKeychainModuleFileName);
}

SecretStoreKeychain::SecretStoreKeychain(QString modulePath) : modulePath_(std::move(modulePath)) {}

QCoro::Task<std::optional<QString>> SecretStoreKeychain::read(QString key) {
  const std::shared_ptr<SecretStore> store = co_await this->store();
  co_return co_await store->read(key);
}

QCoro::Task<void> SecretStoreKeychain::write(QString key, QString value) {
  const std::shared_ptr<SecretStore> store = co_await this->store();
  co_await store->write(key, value);
}

QCoro::Task<void> SecretStoreKeychain::remove(QString key) {
  const std::shared_ptr<SecretStore> store = co_await this->store();
  co_await store->remove(key);
}

QCoro::Task<std::shared_ptr<SecretStore>> SecretStoreKeychain::store() {
  if (!store_ && failure_.isEmpty()) {
    if (!FirstFrameGate::instance().isOpen()) co_await FirstFrameGate::passed();
    // Another call may have loaded it meanwhile.
    if (!store_ && failure_.isEmpty()) store_ = load();
  }
  if (!store_) throw SecretStoreUnavailable(failure_);
  co_return store_;
}

std::shared_ptr<SecretStore> SecretStoreKeychain::load() {
  const QString path = modulePath_.isEmpty() ? defaultModulePath() : modulePath_;
  QString problem;
  KeychainModuleEntry entry = nullptr;
  if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
    problem = QStringLiteral("no absolute path (\"%1\")").arg(path);
  } else if (!QFileInfo::exists(path)) {
    problem = QStringLiteral("%1 not found").arg(path);
  } else {
    // Never unloaded: the store it makes and its running jobs use its code until the process ends.
    QLibrary library(path);
    if (!library.load()) {
      problem = library.errorString();
    } else if (!(entry = reinterpret_cast<KeychainModuleEntry>(library.resolve(kKeychainModuleEntryPoint)))) {
      problem = QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(kKeychainModuleEntryPoint));
    }
  }
  if (!entry) {
    failure_ = QStringLiteral("keychain module not loaded: %1").arg(problem);
    DiagnosticLog::add(QStringLiteral("storage.secret: ") + failure_);
    return nullptr;
  }
  return std::shared_ptr<SecretStore>(entry());
}

std::shared_ptr<SecretStore> SecretStore::credentialStore() { return std::make_shared<SecretStoreKeychain>(); }

}  // namespace vesk
