/*
 * Shows the connection mode in force and stores a new one when a segment is tapped. State flows
 * one way: a tap or the host's answer changes the preferences or `_offered`, and `_rebuild()` then
 * derives the selected segment, the enabled state and the note from those two. Segment 0 stands
 * for the tunnel and 1 for the proxy in the constructor, `shown()` and `_rebuild()`, so the three
 * must change together.
 */
#include "app/desktop/connection_mode_row.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/screens/settings_tile.h"
#include "app/services/diagnostic_log.h"
#include "app/services/vpn_service.h"
#include "app/widgets/vesk_segmented_selector.h"

namespace vesk {

namespace {
QString translated(const char* source) { return QCoreApplication::translate("ConnectionModeRow", source); }

// Material Icons code points.
constexpr char16_t kVpnLockIcon = 0xe62f;
constexpr char16_t kAllTrafficIcon = 0xe80b;  // public
constexpr char16_t kProxyIcon = 0xe8d3;       // swap_horiz
}  // namespace

ConnectionModeRow::ConnectionModeRow(QString settingsFile, QWidget* parent)
    : QWidget(parent), _preferences(std::move(settingsFile)) {
  setObjectName(QStringLiteral("settingsConnectionMode"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 10);
  col->setSpacing(2);
  _tile = new SettingsTile(kVpnLockIcon, translated(kTitle), QString());
  col->addWidget(_tile);
  _selector = new VeskSegmentedSelector(
      {{translated(kTunLabel), kAllTrafficIcon}, {translated(kProxyLabel), kProxyIcon}}, 0);
  _selector->setObjectName(QStringLiteral("settingsConnectionModeSelector"));
  _selector->setAccessibleName(translated(kTitle));
  connect(_selector, &VeskSegmentedSelector::segmentTapped, this,
          [this](int index) { _choose(index == 0 ? ConnectionMode::tun : ConnectionMode::proxy); });
  auto* holder = new QVBoxLayout;
  holder->setContentsMargins(16, 0, 16, 0);
  holder->addWidget(_selector);
  col->addLayout(holder);
  // Painted from the stored choice first, because the host's answer may come later. Both calls use
  // `_tile` and `_selector`, so they stay after the widgets are created.
  _rebuild();
  _loadOffered();
}

QCoro::Task<void> ConnectionModeRow::_loadOffered() {
  // The row can be destroyed while the coroutine waits. The guarded pointer lives in the
  // coroutine's frame, so it can still be checked after the wait, before any member is touched.
  QPointer<ConnectionModeRow> self(this);
  QList<ConnectionMode> offered = co_await VpnService::connectionModes();
  if (!self) co_return;
  _offered = std::move(offered);
  _rebuild();
}

ConnectionMode ConnectionModeRow::shown() const {
  return _selector->selected() == 0 ? ConnectionMode::tun : ConnectionMode::proxy;
}

void ConnectionModeRow::_choose(ConnectionMode mode) {
  // A mode the host does not offer is neither stored nor logged.
  if (!_offered.contains(mode)) return;
  _preferences.setConnectionMode(mode);
  DiagnosticLog::add(QStringLiteral("settings.connectionMode: ") + ConnectionModes::key(mode));
  _rebuild();
}

void ConnectionModeRow::_rebuild() {
  const ConnectionMode mode = ConnectionModes::effective(_preferences.connectionMode(), _offered);
  _selector->setSelected(mode == ConnectionMode::tun ? 0 : 1);
  _selector->setEnabled(_offered.size() > 1);
  // With {proxy} offered, the size of 1 disables the selector and this note wins whatever `mode`
  // is; with both offered, the note follows `mode`.
  const bool onlyProxy = _offered == QList<ConnectionMode>{ConnectionMode::proxy};
  const char* note = onlyProxy ? kOnlyProxyNote : mode == ConnectionMode::tun ? kTunNote : kProxyNote;
  _tile->setSubtitle(translated(note));
}

}  // namespace vesk
