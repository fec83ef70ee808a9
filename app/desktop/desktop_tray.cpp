#include "app/desktop/desktop_tray.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/desktop/tray_pictures.h"
#include "app/foundation/app_error.h"
#include "app/screens/home_screen.h"
#include "app/services/diagnostic_log.h"

namespace vesk {

namespace {
constexpr char kJournal[] = QT_TRANSLATE_NOOP("DesktopTray", "Журнал");
constexpr char kOpen[] = QT_TRANSLATE_NOOP("DesktopTray", "Открыть VeskVPN");
constexpr char kExit[] = QT_TRANSLATE_NOOP("DesktopTray", "Выход");
const QString kProductName = QStringLiteral("VeskVPN");
constexpr char kStillRunning[] =
    QT_TRANSLATE_NOOP("DesktopTray", "VeskVPN продолжает работать в области уведомлений");
// The heading also opens the dashboard's message of a drop (VpnService's text in the same language).
constexpr char kDroppedTitle[] = QT_TRANSLATE_NOOP("DesktopTray", "Соединение прервано");
constexpr char kRestoredTitle[] = QT_TRANSLATE_NOOP("DesktopTray", "Соединение восстановлено");
constexpr char kRestoredText[] = QT_TRANSLATE_NOOP("DesktopTray", "VeskVPN снова в сети");

QString translated(const char* source) { return QCoreApplication::translate("DesktopTray", source); }

DesktopTray* current = nullptr;

// The dashboard's message without its own heading, on one line.
QString dropReason(const QString& message) {
  QString reason = message.simplified();
  const QString heading = translated(kDroppedTitle) + QStringLiteral(": ");
  if (reason.startsWith(heading)) reason = reason.mid(heading.size());
  return reason;
}
}  // namespace

DesktopTray::DesktopTray(HomeScreen* home, QWidget* anchor, Options options, QObject* parent)
    : QObject(parent),
      _home(home),
      _anchor(anchor),
      _trayAvailable(options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      _quit(options.quit ? std::move(options.quit) : std::function<void()>(&QCoreApplication::quit)),
      _preferences(options.settingsFile),
      _menu(new QMenu) {
  current = this;
  _toggle = _menu->addAction(QString(), this, [this] { _toggleConnection(); });
  _journal = _menu->addAction(translated(kJournal), this, [this] {
    const std::function<void()> open = _onOpenJournal;
    if (open) open();
  });
  _journal->setVisible(false);
  _menu->addSeparator();
  _open = _menu->addAction(translated(kOpen), this, [this] { showWindow(); });
  _exit = _menu->addAction(translated(kExit), this, [this] { exitProgram(); });

  if (_trayAvailable && QSystemTrayIcon::isSystemTrayAvailable()) {
    _icon = new QSystemTrayIcon(this);
    _icon->setContextMenu(_menu);
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWindow();
    });
  }
  if (_home) {
    connect(_home, &HomeScreen::stateChanged, this, [this] { _refresh(); });
    connect(_home, &HomeScreen::connectionDropped, this, [this](const QString& m) { _connectionDropped(m); });
    connect(_home, &HomeScreen::reconnected, this,
            [this] { _notify(translated(kRestoredTitle), translated(kRestoredText)); });
  }
  // With a tray the last window closing is not the end: a tray menu closing while the window is hidden
  // would otherwise quit. A close of the window that is not hidden quits explicitly (eventFilter).
  if (_trayAvailable) {
    _quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }
#if QT_CONFIG(sessionmanager)
  // A close that arrives while the session ends is never refused: that would hold the sign-out up.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { _closing = true; });
#endif
  _refresh();
  if (_icon) _icon->show();
  _watchWindow();
  QTimer::singleShot(0, this, [this] { _watchWindow(); });
}

DesktopTray::~DesktopTray() {
  if (current == this) current = nullptr;
  if (_trayAvailable) QGuiApplication::setQuitOnLastWindowClosed(_quitOnLastWindowClosed);
  if (_window) _window->removeEventFilter(this);
  delete _icon;
  delete _menu;
}

DesktopTray* DesktopTray::instance() {
  return current;
}

void DesktopTray::setOnOpenJournal(std::function<void()> onOpenJournal) {
  _onOpenJournal = std::move(onOpenJournal);
  _journal->setVisible(bool(_onOpenJournal));
}

void DesktopTray::_watchWindow() {
  if (!_anchor) return;
  QWidget* window = _anchor->window();
  if (window == _window) return;
  if (_window) _window->removeEventFilter(this);
  _window = window;
  _window->installEventFilter(this);
}

void DesktopTray::_refresh() {
  if (!_home) return;
  _status = TrayStatus::of(_home->view(), _home->state());
  _toggle->setText(_status.toggleText);
  _toggle->setEnabled(_status.toggleEnabled);
  if (!_icon) return;
  _icon->setToolTip(_status.toolTip);
  if (_shownPicture != _status.picture) {
    _shownPicture = _status.picture;
    _icon->setIcon(TrayPictures::icon(_status.picture));
  }
}

void DesktopTray::_toggleConnection() {
  if (!_home) return;
  // The item follows the state, but a click can still arrive between a change and the menu's update.
  const TrayStatus status = TrayStatus::of(_home->view(), _home->state());
  if (!status.toggleEnabled) return;
  DiagnosticLog::add(status.toggleDisconnects ? QStringLiteral("tray: disconnect")
                     : status.toggleCancels    ? QStringLiteral("tray: cancel")
                                               : QStringLiteral("tray: connect"));
  if (status.toggleDisconnects)
    _home->_disconnectFromDashboard();
  else if (status.toggleCancels)
    _home->_cancelConnect();
  else
    _home->_connectFromDashboard();
}

void DesktopTray::showWindow() {
  _watchWindow();
  if (!_window) return;
  _window->showNormal();
  _window->raise();
  _window->activateWindow();
}

QCoro::Task<void> DesktopTray::exitProgram() {
  QPointer<DesktopTray> self(this);
  _closing = true;
  DiagnosticLog::add(QStringLiteral("tray: exit"));
  if (_home && (_home->state().connected || _home->state().connecting)) {
    try {
      co_await _home->_disconnectVpn();
    } catch (const std::exception& e) {
      // The host's own teardown still runs when the program ends.
      DiagnosticLog::add(QStringLiteral("tray: exit: stop failed ") + errorTextOf(e));
    }
  }
  if (!self) co_return;
  if (_icon) _icon->hide();
  _quit();
}

bool DesktopTray::_hidesOnClose() const {
  return _trayAvailable && !_closing && _home && _home->state().connected && _preferences.closeToTray();
}

bool DesktopTray::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _window || event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
  // A window closed while connecting does not leave a start running behind it.
  if (_home && _home->state().connecting) _home->_cancelConnect();
  if (!_hidesOnClose()) {
    // The window closes as it always did; with a tray the program's end has to be asked for (see above).
    if (_trayAvailable) QTimer::singleShot(0, this, [this] { _quit(); });
    return QObject::eventFilter(watched, event);
  }
  event->ignore();
  _window->hide();
  DiagnosticLog::add(QStringLiteral("tray: window hidden on close"));
  if (!_preferences.trayHintShown()) {
    _preferences.setTrayHintShown();
    _notify(kProductName, translated(kStillRunning));
  }
  return true;
}

void DesktopTray::_notify(const QString& title, const QString& text) {
  if (!_trayAvailable) return;
  emit messageShown(title, text);
  if (_icon) _icon->showMessage(title, text, _icon->icon(), kMessageMilliseconds);
}

void DesktopTray::_connectionDropped(const QString& message) {
  _notify(translated(kDroppedTitle), dropReason(message));
}

}  // namespace vesk
