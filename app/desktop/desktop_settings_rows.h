#pragma once

#include <QObject>
#include <QString>

#include "app/desktop/desktop_preferences.h"

class QWidget;

namespace vesk {

class AutostartEntry;
class SettingsTile;

// The settings rows of the desktop companion, each an on/off switch over DesktopPreferences: starting at
// sign-in (which also writes or removes the autostart entry), connecting at start and hiding to the tray
// on close. The settings screen places the tiles in its cards.
class DesktopSettingsRows : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMessageMilliseconds = 4000;

  // `settingsFile` as DesktopPreferences; `autostart` is the process-wide entry when null; `program` the
  // program the entry starts, this one when empty. The tiles are parented by the caller's layout.
  DesktopSettingsRows(QWidget* owner, QString settingsFile, AutostartEntry* autostart = nullptr,
                      QString program = {});

  SettingsTile* startAtLogin() const { return _startAtLogin; }
  SettingsTile* connectAtStart() const { return _connectAtStart; }
  SettingsTile* closeToTray() const { return _closeToTray; }

  void _toggleStartAtLogin();
  void _toggleConnectAtStart();
  void _toggleCloseToTray();

 private:
  void _rebuild();

  QWidget* _owner;
  DesktopPreferences _preferences;
  AutostartEntry* _autostart;
  QString _program;
  SettingsTile* _startAtLogin;
  SettingsTile* _connectAtStart;
  SettingsTile* _closeToTray;
};

}  // namespace vesk
