// The home screen's loading and landing views.
#include <QTemporaryDir>
#include <coroutine>
#include <optional>

#include "app/screens/home_screen.h"
#include "app/services/secret_store.h"
#include "app/services/storage_service.h"
#include "app/widgets/theme_controller.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

// Holds every read until released, so the session load stays in its loading view; knows no keys.
class HeldSecretStore : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    co_await Hold{this};
    co_return std::nullopt;
  }
  QCoro::Task<void> write(QString, QString) override { co_return; }
  QCoro::Task<void> remove(QString) override { co_return; }
  void release() {
    for (auto h : std::exchange(_held, {})) h.resume();
  }

 private:
  struct Hold {
    HeldSecretStore* store;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { store->_held.push_back(h); }
    void await_resume() const noexcept {}
  };
  std::vector<std::coroutine_handle<>> _held;
};

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  QTemporaryDir dir;
  const QString settings = dir.filePath(QStringLiteral("settings.ini"));
  // Nobody signed in, and no backend is ever asked.
  const QString nowhere = QStringLiteral("http://127.0.0.1:9");
  {
    auto secrets = std::make_shared<HeldSecretStore>();
    auto home = std::make_unique<NavigationStack>(new HomeScreen(
        ThemeMode::system, {}, nullptr, std::make_shared<StorageService>(settings, secrets), nowhere));
    ok &= save(home.get(), out, QStringLiteral("home_loading") + suffix, size);
    secrets->release();
    settle();
  }
  {
    auto secrets = std::make_shared<HeldSecretStore>();
    auto home = std::make_unique<NavigationStack>(new HomeScreen(
        ThemeMode::system, {}, nullptr, std::make_shared<StorageService>(settings, secrets), nowhere));
    secrets->release();
    ok &= save(home.get(), out, QStringLiteral("home_landing") + suffix, size);
  }
  return ok;
}

const bool registered = registerScenes("home", render);

}  // namespace
}  // namespace vesk::shots
