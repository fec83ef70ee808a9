// The settings tab inside the main shell, with and without an e-mail address, scrolled to the desktop rows,
// before its reads finish, and its sign-out dialog.
#include <QDir>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>

#include "app/desktop/desktop_preferences.h"
#include "app/screens/main_shell.h"
#include "app/screens/settings_screen.h"
#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/widgets/vesk_dialog.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

// A store in `dir` holding an account (with `email` when given) and a device identifier.
std::shared_ptr<StorageService> accountStore(const QTemporaryDir& dir, const QString& name,
                                             const std::optional<QString>& email) {
  const QString file = dir.filePath(name + QStringLiteral(".ini"));
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(QLatin1String(StorageService::kUserIdKey), QStringLiteral("6650f1c2a9b3e40012ab34cd"));
  if (email) settings.setValue(QLatin1String(StorageService::kUserEmailKey), *email);
  settings.setValue(QLatin1String(StorageService::kDeviceIdKey), QStringLiteral("d_1734278400123456_512334871"));
  settings.sync();
  return std::make_shared<StorageService>(file, std::make_shared<SecretStoreFile>(dir.filePath(QStringLiteral("s"))));
}

MainShell* settingsTab(std::shared_ptr<StorageService> storage, SettingsScreen** screen = nullptr) {
  MainShell::Inputs in;
  in.selectedIndex = 2;
  in.homeTab = [] { return new QWidget; };
  in.settingsTab = [storage, screen] {
    SettingsScreen::Inputs inputs;
    // No backend is ever asked.
    inputs.api = std::make_shared<ApiService>(QStringLiteral("http://127.0.0.1:9"));
    inputs.themeMode = ThemeMode::system;
    auto* s = new SettingsScreen(std::move(inputs), storage);
    if (screen) *screen = s;
    return s;
  };
  return new MainShell(in);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  QTemporaryDir dir;
  {
    std::unique_ptr<QWidget> w(settingsTab(accountStore(dir, QStringLiteral("with_email"), QStringLiteral("anna.petrova@example.com"))));
    ok &= save(w.get(), out, QStringLiteral("settings") + suffix, size);
  }
  {
    std::unique_ptr<QWidget> w(settingsTab(accountStore(dir, QStringLiteral("without_email"), std::nullopt)));
    ok &= save(w.get(), out, QStringLiteral("settings_no_email") + suffix, size);
  }
  {
    // The desktop rows scrolled into view: start at sign-in switched on, connect at start left off.
    const std::shared_ptr<StorageService> store = accountStore(dir, QStringLiteral("desktop"), std::nullopt);
    DesktopPreferences(store->settingsFile()).setStartAtLogin(true);
    SettingsScreen* screen = nullptr;
    std::unique_ptr<QWidget> w(settingsTab(store, &screen));
    w->resize(size);
    w->show();
    settle();
    auto* area = screen->findChild<QScrollArea*>();
    auto* row = screen->findChild<QWidget*>(QStringLiteral("settingsCloseToTray"));
    if (area && row) area->ensureWidgetVisible(row, 0, 120);
    ok &= save(w.get(), out, QStringLiteral("settings_desktop") + suffix, size);
  }
  if (size.width() < 1000) return ok;
  {
    // A folder in place of the settings file: the reads fail and the rows keep waiting.
    const QString folder = dir.filePath(QStringLiteral("unreadable.ini"));
    QDir().mkpath(folder);
    std::unique_ptr<QWidget> w(settingsTab(
        std::make_shared<StorageService>(folder, std::make_shared<SecretStoreFile>(dir.filePath(QStringLiteral("s"))))));
    ok &= save(w.get(), out, QStringLiteral("settings_waiting") + suffix, size);
  }
  {
    SettingsScreen* screen = nullptr;
    std::unique_ptr<QWidget> w(settingsTab(accountStore(dir, QStringLiteral("dialog"), std::nullopt), &screen));
    w->resize(size);
    w->show();
    settle();
    screen->_confirmLogout();
    settle();
    if (auto* dialog = screen->findChild<VeskDialog*>(QStringLiteral("settingsLogoutDialog"))) {
      ok &= save(dialog, out, QStringLiteral("settings_logout_dialog") + suffix, dialog->sizeHint());
    } else {
      ok = false;
    }
  }
  return ok;
}

const bool registered = registerScenes("settings", render);

}  // namespace
}  // namespace vesk::shots
