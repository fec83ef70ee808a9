#include "app/desktop/tray_status.h"

namespace vesk {

namespace {
const QString kToolTipOnline = QStringLiteral("VeskVPN — В сети");
const QString kToolTipOffline = QStringLiteral("VeskVPN — Выкл.");
const QString kConnect = QStringLiteral("Подключиться");
const QString kDisconnect = QStringLiteral("Отключиться");
const QString kCancel = QStringLiteral("Отменить");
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
  status.toolTip = state.connected ? kToolTipOnline : kToolTipOffline;
  status.toggleDisconnects = state.connected;
  status.toggleCancels = state.connecting && !state.connected;
  status.toggleText = state.connected ? kDisconnect : status.toggleCancels ? kCancel : kConnect;
  // The dashboard offers connect only with a configuration; neither button acts while the other runs, but
  // a running connect can be cancelled once.
  const bool signedIn = view == HomeScreen::View::signedIn;
  const bool hasConfig = state.config && !state.config->isEmpty();
  status.toggleEnabled = status.toggleCancels ? !state.cancelling
                                              : signedIn && !busy && (state.connected || hasConfig);
  return status;
}

}  // namespace vesk
