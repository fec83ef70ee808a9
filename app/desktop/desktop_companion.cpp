/*
 * Wires the desktop features to the finished widget tree: the autostart entry is checked first,
 * then the home screen is looked up, and the start-up connect and the tray are built on it.
 * Without a home screen the function returns null and neither is created.
 */
#include "app/desktop/desktop_companion.h"

#include "app/desktop/autostart_entry.h"
#include "app/desktop/desktop_preferences.h"
#include "app/desktop/desktop_tray.h"
#include "app/desktop/startup_connect.h"
#include "app/screens/home_screen.h"
#include "app/screens/open_journal_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/vesk_vpn_app.h"

namespace vesk {

DesktopTray* installDesktopCompanion(VeskVpnApp* root) {
  const DesktopPreferences preferences;
  if (preferences.startAtLogin() && !AutostartEntry::instance().repair(AutostartEntry::currentProgram()))
    DiagnosticLog::add(QStringLiteral("app.start: autostart entry not repaired"));

  QWidget* home = root->home();
  auto* screen = qobject_cast<HomeScreen*>(home);
  // The root's home may be the screen itself or a widget that contains it somewhere below.
  if (!screen && home) screen = home->findChild<HomeScreen*>();
  if (!screen) return nullptr;
  new StartupConnect(screen, preferences.connectAtStart(), root);
  auto* tray = new DesktopTray(screen, root, {}, root);
  tray->setOnOpenJournal([tray, root] {
    tray->showWindow();
    openJournalScreen(root);
  });
  return tray;
}

}  // namespace vesk
