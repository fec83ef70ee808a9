#pragma once

#include <QString>
#include <QWidget>

#include "app/desktop/desktop_preferences.h"

namespace vesk {

class SettingsTile;
class VeskSegmentedSelector;

// The settings row "Режим подключения": the full tunnel or the system proxy, stored in DesktopPreferences
// and used by the next connection. Where the full tunnel does not exist the row shows the system proxy,
// says why, and takes no choice.
class ConnectionModeRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = "Режим подключения";
  static constexpr char kTunLabel[] = "Весь трафик (TUN)";
  static constexpr char kProxyLabel[] = "Системный прокси";
  static constexpr char kTunNote[] = "Через VPN идёт весь трафик компьютера; нужны права администратора.";
  static constexpr char kProxyNote[] =
      "Через VPN идут программы, которые следуют системным настройкам прокси; права администратора не нужны.";
  static constexpr char kOnlyProxyNote[] =
      "На этой системе пока есть только системный прокси: весь трафик через туннель VPN передаёт версия для "
      "Windows.";

  explicit ConnectionModeRow(QString settingsFile, QWidget* parent = nullptr);

  ConnectionMode shown() const;
  VeskSegmentedSelector* selector() const { return _selector; }
  SettingsTile* tile() const { return _tile; }

 private:
  void _choose(ConnectionMode mode);
  void _rebuild();

  DesktopPreferences _preferences;
  SettingsTile* _tile;
  VeskSegmentedSelector* _selector;
};

}  // namespace vesk
