#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_preferences.h"

namespace vesk {

class SettingsTile;
class VeskSegmentedSelector;

// The settings row "Режим подключения": the full tunnel or the system proxy, stored in DesktopPreferences
// and used by the next connection. The host says which modes it can build; where it offers only one, the
// row shows that one, says why, and takes no choice.
class ConnectionModeRow : public QWidget {
  Q_OBJECT

 public:
  // The Russian texts; the row shows them in the interface's language.
  static constexpr char kTitle[] = QT_TRANSLATE_NOOP("ConnectionModeRow", "Режим подключения");
  static constexpr char kTunLabel[] = QT_TRANSLATE_NOOP("ConnectionModeRow", "Весь трафик (TUN)");
  static constexpr char kProxyLabel[] = QT_TRANSLATE_NOOP("ConnectionModeRow", "Системный прокси");
  static constexpr char kTunNote[] = QT_TRANSLATE_NOOP(
      "ConnectionModeRow", "Через VPN идёт весь трафик компьютера; нужны права администратора.");
  static constexpr char kProxyNote[] = QT_TRANSLATE_NOOP(
      "ConnectionModeRow",
      "Через VPN идут программы, которые следуют системным настройкам прокси; права администратора не "
      "нужны.");
  static constexpr char kOnlyProxyNote[] = QT_TRANSLATE_NOOP(
      "ConnectionModeRow",
      "На этой системе пока есть только системный прокси: весь трафик через туннель VPN передаёт версия для "
      "Windows.");

  // Asks the host for its modes at once; until it answers, the row shows the stored choice.
  explicit ConnectionModeRow(QString settingsFile, QWidget* parent = nullptr);

  ConnectionMode shown() const;
  VeskSegmentedSelector* selector() const { return _selector; }
  SettingsTile* tile() const { return _tile; }

  QCoro::Task<void> _loadOffered();

 private:
  void _choose(ConnectionMode mode);
  void _rebuild();

  DesktopPreferences _preferences;
  QList<ConnectionMode> _offered{ConnectionMode::tun, ConnectionMode::proxy};
  SettingsTile* _tile;
  VeskSegmentedSelector* _selector;
};

}  // namespace vesk
