// The settings tab inside the main shell, with and without an e-mail address, scrolled to the desktop rows,
// scrolled to the routing rows (both roads, and off in proxy mode), before its reads finish, its sign-out
// dialog and the editors of the sites and programs that go around the tunnel.
#include <QDir>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/direct_programs_dialog.h"
#include "app/desktop/direct_sites_dialog.h"
#include "app/desktop/routing_preferences.h"
#include "app/screens/main_shell.h"
#include "app/screens/settings_screen.h"
#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/services/vpn_service.h"
#include "app/widgets/vesk_dialog.h"
#include "app/widgets/vesk_text_field.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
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

MainShell* settingsTab(std::shared_ptr<StorageService> storage, SettingsScreen** screen = nullptr,
                       std::optional<QString> config = std::nullopt) {
  MainShell::Inputs in;
  in.selectedIndex = 2;
  in.homeTab = [] { return new QWidget; };
  in.settingsTab = [storage, screen, config] {
    SettingsScreen::Inputs inputs;
    // No backend is ever asked.
    inputs.api = std::make_shared<ApiService>(QStringLiteral("http://127.0.0.1:9"));
    inputs.themeMode = ThemeMode::system;
    inputs.config = config;
    auto* s = new SettingsScreen(std::move(inputs), storage);
    if (screen) *screen = s;
    return s;
  };
  return new MainShell(in);
}

// A link only Xray carries.
const QString kXrayLink = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?type=xhttp&security=none#node");

DirectDomainList someSites() {
  DirectDomainList sites;
  for (const char* site : {"госуслуги.рф", "*.bank.example", "intranet.company.example"}) {
    sites.add(QString::fromUtf8(site));
  }
  return sites;
}

DirectProgramList somePrograms() {
  DirectProgramList programs;
  programs.add(QStringLiteral("/opt/games/steam/steam"));
  programs.add(QStringLiteral("/usr/lib/very-long-folder-name/another-long-folder/remote-desktop-client"));
  return programs;
}

// The routing choices stored: the guard on, Russian sites direct, a few sites and programs.
void storeRouting(const QString& settingsFile) {
  RoutingPreferences preferences(settingsFile);
  preferences.setDirectRussian(true);
  preferences.setDirectDomains(someSites());
  preferences.setDirectPrograms(somePrograms());
}

// The settings tab scrolled so that the connection card with the routing rows fills the view.
// `screen` is filled in once the shell has built the tab.
bool saveRouting(MainShell* shell, SettingsScreen* const* screen, const QString& out, const QString& name,
                 QSize size) {
  std::unique_ptr<QWidget> w(shell);
  w->resize(size);
  w->show();
  settle();
  if (!*screen) return false;
  auto* area = (*screen)->findChild<QScrollArea*>();
  auto* row = (*screen)->findChild<QWidget*>(QStringLiteral("settingsConnectAtStart"));
  if (area && row) area->ensureWidgetVisible(row, 0, 24);
  return save(w.get(), out, name, size);
}

// A host that offers both connection modes, for the scenes in proxy mode.
struct ModesHost {
  QueuedMessenger messenger;
  MethodChannel channel{&messenger, VpnService::kChannelName};
  ModesHost() {
    channel.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      if (call.methodName() != "getConnectionModes") return result->NotImplemented();
      result->Success(EncodableList{"tun", "proxy"});
    });
    VpnService::setMessenger(&messenger);
  }
  ~ModesHost() { VpnService::setMessenger(nullptr); }
};

bool renderRouting(const QString& out, const QString& suffix, QSize size, QTemporaryDir& dir) {
  bool ok = true;
  {
    const std::shared_ptr<StorageService> store = accountStore(dir, QStringLiteral("routing"), std::nullopt);
    storeRouting(store->settingsFile());
    SettingsScreen* screen = nullptr;
    ok &= saveRouting(settingsTab(store, &screen), &screen, out, QStringLiteral("settings_routing") + suffix,
                      size);
  }
  {
    // The current server runs on Xray: programs cannot go direct.
    const std::shared_ptr<StorageService> store =
        accountStore(dir, QStringLiteral("routing_xray"), std::nullopt);
    storeRouting(store->settingsFile());
    SettingsScreen* screen = nullptr;
    ok &= saveRouting(settingsTab(store, &screen, kXrayLink), &screen, out,
                      QStringLiteral("settings_routing_xray") + suffix, size);
  }
  {
    // Proxy mode: the routing rows do not act.
    const std::shared_ptr<StorageService> store =
        accountStore(dir, QStringLiteral("routing_proxy"), std::nullopt);
    storeRouting(store->settingsFile());
    DesktopPreferences(store->settingsFile()).setConnectionMode(ConnectionMode::proxy);
    ModesHost host;
    SettingsScreen* screen = nullptr;
    ok &= saveRouting(settingsTab(store, &screen), &screen, out,
                      QStringLiteral("settings_routing_proxy") + suffix, size);
  }
  return ok;
}

// The editors over the settings tab, each with a few entries and a refusal.
bool renderEditors(const QString& out, const QString& suffix, QSize size, QTemporaryDir& dir) {
  bool ok = true;
  SettingsScreen* screen = nullptr;
  std::unique_ptr<QWidget> w(
      settingsTab(accountStore(dir, QStringLiteral("editors"), std::nullopt), &screen));
  w->resize(size);
  w->show();
  settle();
  {
    auto* dialog = new DirectSitesDialog(someSites(), screen);
    dialog->field()->setText(QStringLiteral("https://bank.example/login"));
    dialog->_addTyped();
    dialog->show();
    settle();
    ok &= save(dialog, out, QStringLiteral("settings_direct_sites_dialog") + suffix, dialog->sizeHint());
    delete dialog;
  }
  {
    const DirectProgramList programs = somePrograms();
    auto* dialog = new DirectProgramsDialog(
        programs, [&](QWidget*) { return programs.entries().first(); }, screen);
    dialog->_pickAndAdd();
    dialog->show();
    settle();
    ok &= save(dialog, out, QStringLiteral("settings_direct_programs_dialog") + suffix, dialog->sizeHint());
    delete dialog;
  }
  {
    auto* dialog = new DirectSitesDialog(DirectDomainList(), screen);
    dialog->show();
    settle();
    ok &= save(dialog, out, QStringLiteral("settings_direct_sites_empty") + suffix, dialog->sizeHint());
    delete dialog;
  }
  return ok;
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
  ok &= renderRouting(out, suffix, size, dir);
  if (size.width() < 1000) return ok;
  ok &= renderEditors(out, suffix, size, dir);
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
