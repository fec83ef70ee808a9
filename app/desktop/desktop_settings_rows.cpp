#include "app/desktop/desktop_settings_rows.h"

#include "app/desktop/autostart_entry.h"
#include "app/screens/settings_tile.h"
#include "app/services/diagnostic_log.h"
#include "app/widgets/vesk_message_bar.h"

namespace vesk {

namespace {
#ifdef Q_OS_WIN
const QString kStartAtLoginTitle = QStringLiteral("Запускать при входе в Windows");
#else
const QString kStartAtLoginTitle = QStringLiteral("Запускать при входе в систему");
#endif
const QString kStartAtLoginSubtitle = QStringLiteral("Свёрнутым в область уведомлений");
const QString kConnectAtStartTitle = QStringLiteral("Подключаться при запуске");
const QString kConnectAtStartSubtitle = QStringLiteral("Если подписка активна");
const QString kCloseToTrayTitle = QStringLiteral("Сворачивать в трей при закрытии");
const QString kCloseToTraySubtitle = QStringLiteral("Пока VPN подключён");
const QString kAutostartFailed = QStringLiteral("Не удалось изменить автозапуск");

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
  _startAtLogin = new SettingsTile(
      kPowerSettingsIcon, kStartAtLoginTitle, kStartAtLoginSubtitle, [this] { _toggleStartAtLogin(); },
      SettingsTileTrailing::toggle(false));
  _startAtLogin->setObjectName(QStringLiteral("settingsStartAtLogin"));
  _connectAtStart = new SettingsTile(
      kBoltIcon, kConnectAtStartTitle, kConnectAtStartSubtitle, [this] { _toggleConnectAtStart(); },
      SettingsTileTrailing::toggle(false));
  _connectAtStart->setObjectName(QStringLiteral("settingsConnectAtStart"));
  _closeToTray = new SettingsTile(
      kMoveToInboxIcon, kCloseToTrayTitle, kCloseToTraySubtitle, [this] { _toggleCloseToTray(); },
      SettingsTileTrailing::toggle(false));
  _closeToTray->setObjectName(QStringLiteral("settingsCloseToTray"));
  _rebuild();
}

void DesktopSettingsRows::_rebuild() {
  _startAtLogin->setTrailing(SettingsTileTrailing::toggle(_preferences.startAtLogin()));
  _connectAtStart->setTrailing(SettingsTileTrailing::toggle(_preferences.connectAtStart()));
  _closeToTray->setTrailing(SettingsTileTrailing::toggle(_preferences.closeToTray()));
}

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
    VeskMessageBar::show(_owner, kAutostartFailed, std::chrono::milliseconds(kMessageMilliseconds));
  _rebuild();
}

void DesktopSettingsRows::_toggleConnectAtStart() {
  _preferences.setConnectAtStart(!_preferences.connectAtStart());
  _rebuild();
}

void DesktopSettingsRows::_toggleCloseToTray() {
  _preferences.setCloseToTray(!_preferences.closeToTray());
  _rebuild();
}

}  // namespace vesk
