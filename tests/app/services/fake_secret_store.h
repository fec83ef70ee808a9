#pragma once

#include <QMap>

#include "app/services/secret_store.h"

namespace vesk::testing {

// An in-memory credential store that can be made unreachable or refusing.
class FakeSecretStore : public SecretStore {
 public:
  enum class Mode { working, unavailable, refusing };

  QCoro::Task<std::optional<QString>> read(QString key) override {
    check();
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    check();
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<void> remove(QString key) override {
    check();
    values.remove(key);
    co_return;
  }

  QMap<QString, QString> values;
  Mode mode = Mode::working;

 private:
  void check() const {
    if (mode == Mode::unavailable) throw SecretStoreUnavailable(QStringLiteral("no keyring"));
    if (mode == Mode::refusing) throw AppError(QStringLiteral("access denied"));
  }
};

}  // namespace vesk::testing
