/*
 * Builds three switch tiles and keeps them in step with the stored preferences. A tap runs the
 * matching toggle method, which inverts the stored value, not what the tile shows, and then has
 * `_rebuild()` set all the switches from the store again. Starting at sign-in has a second side,
 * the autostart entry, which is changed before the preference.
 */
#include "app/desktop/desktop_settings_rows.h"

#include <QCoreApplication>

#include "app/desktop/autostart_entry.h"
#include "app/screens/settings_tile.h"
#include "app/services/diagnostic_log.h"
#include "app/widgets/vesk_message_bar.h"

namespace vesk {

namespace {
#ifdef Q_OS_WIN
constexpr char kStartAtLoginTitle[] =
    QT_TRANSLATE_NOOP("DesktopSettingsRows", "Запускать при входе в Windows");
#else
constexpr char kStartAtLoginTitle[] =
    QT_TRANSLATE_NOOP("DesktopSettingsRows", "Запускать при входе в систему");
#endif
constexpr char kStartAtLoginSubtitle[] =
    QT_TRANSLATE_NOOP("DesktopSettingsRows", "Свёрнутым в область уведомлений");
constexpr char kConnectAtStartTitle[] = QT_TRANSLATE_NOOP("DesktopSettingsRows", "Подключаться при запуске");
constexpr char kConnectAtStartSubtitle[] = QT_TRANSLATE_NOOP("DesktopSettingsRows", "Если подписка активна");
constexpr char kCloseToTrayTitle[] =
    QT_TRANSLATE_NOOP("DesktopSettingsRows", "Сворачивать в трей при закрытии");
constexpr char kCloseToTraySubtitle[] = QT_TRANSLATE_NOOP("DesktopSettingsRows", "Пока VPN подключён");
constexpr char kAutostartFailed[] =
    QT_TRANSLATE_NOOP("DesktopSettingsRows", "Не удалось изменить автозапуск");

QString translated(const char* source) {
  return QCoreApplication::translate("DesktopSettingsRows", source);
}

// Material Icons code points of the rows.
constexpr char16_t kPowerSettingsIcon = 0xe8ac;
constexpr char16_t kBoltIcon = 0xea0b;
constexpr char16_t kMoveToInboxIcon = 0xe168;
}  // namespace

DesktopSettingsRows::DesktopSettingsRows(QWidget* owner, QString settingsFile, AutostartEntry* autostart,
                                         QString program)
    : QObject(owner),
      _owner(owner),
      _preferences(std::move(settingsFile)),
      _autostart(autostart ? autostart : &AutostartEntry::instance()),
      _program(program.isEmpty() ? AutostartEntry::currentProgram() : std::move(program)) {
  // The tiles are created without a parent, so the caller has to place them in a layout. The
  // `false` given to each switch is a placeholder until `_rebuild()` runs at the end of the
  // constructor.
  _startAtLogin = new SettingsTile(
      kPowerSettingsIcon, translated(kStartAtLoginTitle), translated(kStartAtLoginSubtitle),
      [this] { _toggleStartAtLogin(); }, SettingsTileTrailing::toggle(false));
  _startAtLogin->setObjectName(QStringLiteral("settingsStartAtLogin"));
  _connectAtStart = new SettingsTile(
      kBoltIcon, translated(kConnectAtStartTitle), translated(kConnectAtStartSubtitle),
      [this] { _toggleConnectAtStart(); }, SettingsTileTrailing::toggle(false));
  _connectAtStart->setObjectName(QStringLiteral("settingsConnectAtStart"));
  _closeToTray = new SettingsTile(
      kMoveToInboxIcon, translated(kCloseToTrayTitle), translated(kCloseToTraySubtitle),
      [this] { _toggleCloseToTray(); }, SettingsTileTrailing::toggle(false));
  _closeToTray->setObjectName(QStringLiteral("settingsCloseToTray"));
  _rebuild();
}

// Reads the store anew for each switch, so a change made through another DesktopPreferences on the
// same file shows up here as well, at the next toggle.
void DesktopSettingsRows::_rebuild() {
  _startAtLogin->setTrailing(SettingsTileTrailing::toggle(_preferences.startAtLogin()));
  _connectAtStart->setTrailing(SettingsTileTrailing::toggle(_preferences.connectAtStart()));
  _closeToTray->setTrailing(SettingsTileTrailing::toggle(_preferences.closeToTray()));
}

// The entry is changed first and the preference follows only on success. With the choice off and a
// failing write, the log gets "settings.startAtLogin: on (entry not changed)", the store stays off
// and the message bar tells the user. The stored choice matters beyond this row:
// `installDesktopCompanion` repairs the entry at start only while it is on.
void DesktopSettingsRows::_toggleStartAtLogin() {
  const bool on = !_preferences.startAtLogin();
  // The choice is kept only when the entry followed it.
  const bool done = on ? _autostart->write(_program) : _autostart->remove();
  DiagnosticLog::add(QStringLiteral("settings.startAtLogin: %1%2")
                         .arg(on ? QStringLiteral("on") : QStringLiteral("off"),
                              done ? QString() : QStringLiteral(" (entry not changed)")));
  if (done)
    _preferences.setStartAtLogin(on);
  else
    VeskMessageBar::show(_owner, translated(kAutostartFailed),
                         std::chrono::milliseconds(kMessageMilliseconds));
  // Runs after a failure too: the preference is then unchanged, and the switch is set back to it.
  _rebuild();
}

// Needs no failure path like the one for sign-in, since only the preference changes; it is read
// when the desktop companion is installed, so the new value counts from the next start.
void DesktopSettingsRows::_toggleConnectAtStart() {
  _preferences.setConnectAtStart(!_preferences.connectAtStart());
  _rebuild();
}

void DesktopSettingsRows::_toggleCloseToTray() {
  _preferences.setCloseToTray(!_preferences.closeToTray());
  _rebuild();
}

}  // namespace vesk
