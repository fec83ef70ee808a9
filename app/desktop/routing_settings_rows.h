#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/direct_programs_dialog.h"
#include "app/desktop/routing_preferences.h"

class QWidget;

namespace vesk {

class DirectSitesDialog;
class SettingsTile;

// The settings rows of the user's routing choices over RoutingPreferences: the leak guard and Russian sites
// switches, and the rows that open the editors of the sites and programs that go around the tunnel. They
// act on the full tunnel only: in proxy mode the rows are off and a note says so. On the Xray road programs
// cannot go direct, and that row says why it is off. The settings screen places the tiles in its cards.
class RoutingSettingsRows : public QObject {
  Q_OBJECT

 public:
  // The Russian texts; the rows show them in the interface's language.
  static constexpr char kLeakGuardTitle[] = QT_TRANSLATE_NOOP("RoutingSettingsRows", "Защита от утечек");
  static constexpr char kLeakGuardSubtitle[] = QT_TRANSLATE_NOOP(
      "RoutingSettingsRows",
      "Не выпускает IPv6 и DNS мимо VPN. Отключите, если мешает WSL, Hyper-V или локальным серверам.");
  static constexpr char kDirectRussianTitle[] =
      QT_TRANSLATE_NOOP("RoutingSettingsRows", "Российские сайты напрямую");
  static constexpr char kDirectRussianSubtitle[] =
      QT_TRANSLATE_NOOP("RoutingSettingsRows", "Сайты .ru, .рф и .su открываются без VPN");
  static constexpr char kSitesTitle[] = QT_TRANSLATE_NOOP("RoutingSettingsRows", "Сайты в обход VPN");
  static constexpr char kProgramsTitle[] = QT_TRANSLATE_NOOP("RoutingSettingsRows", "Программы в обход VPN");
  static constexpr char kNoneSet[] = QT_TRANSLATE_NOOP("RoutingSettingsRows", "Не заданы");
  static constexpr char kXrayRoadNote[] = QT_TRANSLATE_NOOP(
      "RoutingSettingsRows", "Доступно только с ядром sing-box: текущий сервер работает через Xray");
  static constexpr char kProxyModeNote[] = QT_TRANSLATE_NOOP(
      "RoutingSettingsRows", "Настройки ниже действуют только в режиме «Весь трафик (TUN)».");

  // `settingsFile` as DesktopPreferences; `pick` asks for a program (the platform's file dialog by default).
  // Asks the host for its connection modes at once. The tiles are parented by the caller's layout.
  RoutingSettingsRows(QWidget* owner, QString settingsFile,
                      DirectProgramsDialog::Picker pick = DirectProgramsDialog::pickWithFileDialog);

  SettingsTile* leakGuard() const { return _leakGuard; }
  SettingsTile* directRussian() const { return _directRussian; }
  SettingsTile* directSites() const { return _directSites; }
  SettingsTile* directPrograms() const { return _directPrograms; }
  QWidget* proxyModeNote() const { return _proxyModeNote; }

  // The subscription the next connection starts; decides the road and with it the programs row.
  void setSubscription(std::optional<QString> subscription);
  // The connection mode row stored a new mode.
  void refreshMode();

  // "3 адреса", "1 программа" ("3 sites", "1 app" in English); kNoneSet for none.
  static QString sitesCount(qsizetype n);
  static QString programsCount(qsizetype n);

  QCoro::Task<void> _loadOfferedModes();
  QCoro::Task<void> _checkRoad(QString subscription);
  void _toggleLeakGuard();
  void _toggleDirectRussian();
  DirectSitesDialog* _openSites();
  DirectProgramsDialog* _openPrograms();

 signals:
  // A stored choice changed.
  void changed();

 private:
  void _rebuild();

  QWidget* _owner;
  RoutingPreferences _preferences;
  DesktopPreferences _desktop;
  DirectProgramsDialog::Picker _pick;
  QList<ConnectionMode> _offered{ConnectionMode::tun, ConnectionMode::proxy};
  // Read once: a list the store cannot give is logged once and edited from empty.
  DirectDomainList _sites;
  DirectProgramList _programs;
  std::optional<QString> _subscription;
  // Known only once the link was read; until then the programs row is open.
  bool _xrayRoad = false;
  SettingsTile* _leakGuard;
  SettingsTile* _directRussian;
  SettingsTile* _directSites;
  SettingsTile* _directPrograms;
  QWidget* _proxyModeNote;
};

}  // namespace vesk
