#include "app/desktop/tray_status.h"

#include <QCoreApplication>

namespace vesk {

namespace {
constexpr char kToolTipOnline[] = QT_TRANSLATE_NOOP("TrayStatus", "VeskVPN — В сети");
constexpr char kToolTipOffline[] = QT_TRANSLATE_NOOP("TrayStatus", "VeskVPN — Выкл.");
constexpr char kConnect[] = QT_TRANSLATE_NOOP("TrayStatus", "Подключиться");
constexpr char kDisconnect[] = QT_TRANSLATE_NOOP("TrayStatus", "Отключиться");
constexpr char kCancel[] = QT_TRANSLATE_NOOP("TrayStatus", "Отменить");
}  // namespace

TrayStatus TrayStatus::of(HomeScreen::View view, const HomeScreen::State& state) {
  TrayStatus status;
  const bool busy = state.connecting || state.disconnecting;
  if (busy)
    status.picture = Picture::connecting;
  else if (state.connected)
    status.picture = Picture::connected;
  else if (state.error)
    status.picture = Picture::error;
  status.toolTip =
      QCoreApplication::translate("TrayStatus", state.connected ? kToolTipOnline : kToolTipOffline);
  status.toggleDisconnects = state.connected;
  status.toggleCancels = state.connecting && !state.connected;
  status.toggleText = QCoreApplication::translate(
      "TrayStatus", state.connected ? kDisconnect : status.toggleCancels ? kCancel : kConnect);
  // The dashboard offers connect only with a configuration; neither button acts while the other runs, but
  // a running connect can be cancelled once.
  const bool signedIn = view == HomeScreen::View::signedIn;
  const bool hasConfig = state.config && !state.config->isEmpty();
  status.toggleEnabled = status.toggleCancels ? !state.cancelling
                                              : signedIn && !busy && (state.connected || hasConfig);
  return status;
}

}  // namespace vesk
