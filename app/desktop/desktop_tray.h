#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/tray_status.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace vesk {

class HomeScreen;

// The notification-area icon of a running client. Its picture, tooltip and menu follow the home screen's
// state; the menu connects or disconnects as the dashboard would, shows the window, opens the journal
// and quits after stopping the tunnel. Closing the window while connected hides it here instead (when a
// tray exists and the setting is on), and drops and automatic reconnects are told in tray messages.
class DesktopTray : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMessageMilliseconds = 8000;

  struct Options {
    // Whether a system tray exists; the platform's answer when unset. Without one nothing is hidden and no
    // message is shown. The icon itself is created only where the platform has a tray.
    std::optional<bool> trayAvailable;
    // Ends the program; QCoreApplication::quit by default.
    std::function<void()> quit;
    // The INI file of the desktop choices (DesktopPreferences); the platform store when empty.
    QString settingsFile;
  };

  // `home` gives the state and the actions; `anchor` is any widget inside the program's top-level window.
  DesktopTray(HomeScreen* home, QWidget* anchor, Options options, QObject* parent = nullptr);
  ~DesktopTray() override;

  // The tray of this process, null while none exists.
  static DesktopTray* instance();

  // What "Журнал" opens; the item is hidden while none is set.
  void setOnOpenJournal(std::function<void()> onOpenJournal);

  bool trayAvailable() const { return _trayAvailable; }
  TrayStatus status() const { return _status; }
  QMenu* menu() const { return _menu; }
  QAction* toggleAction() const { return _toggle; }
  QAction* journalAction() const { return _journal; }
  QAction* openAction() const { return _open; }
  QAction* exitAction() const { return _exit; }
  // The platform's icon; null where there is no tray.
  QSystemTrayIcon* icon() const { return _icon; }

  // "Открыть VeskVPN": shows the window in front.
  void showWindow();
  // "Выход": stops the tunnel when it is up or coming up (the normal stopVpn), then quits.
  QCoro::Task<void> exitProgram();

 signals:
  // A tray message went out (also where the platform has no icon to show it on).
  void messageShown(const QString& title, const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _refresh();
  void _toggleConnection();
  void _notify(const QString& title, const QString& text);
  void _connectionDropped(const QString& message);
  // Follows the anchor's top-level window; the host places the library's view in it after the start.
  void _watchWindow();
  bool _hidesOnClose() const;

  QPointer<HomeScreen> _home;
  QPointer<QWidget> _anchor;
  QPointer<QWidget> _window;
  bool _trayAvailable;
  std::function<void()> _quit;
  DesktopPreferences _preferences;
  std::function<void()> _onOpenJournal;
  TrayStatus _status;
  QMenu* _menu;
  QAction* _toggle;
  QAction* _journal;
  QAction* _open;
  QAction* _exit;
  QSystemTrayIcon* _icon = nullptr;
  std::optional<TrayStatus::Picture> _shownPicture;
  // The session ends or "Выход" runs: the window's close goes through.
  bool _closing = false;
  // The application's setting before the tray took it over.
  bool _quitOnLastWindowClosed = true;
};

}  // namespace vesk
