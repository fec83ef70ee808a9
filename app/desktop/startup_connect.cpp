#include "app/desktop/startup_connect.h"

#include "app/screens/home_screen.h"
#include "app/services/diagnostic_log.h"

namespace vesk {

namespace {
bool activeSubscription(const std::optional<nlohmann::json>& subscription) {
  if (!subscription || !subscription->is_object()) return false;
  const auto it = subscription->find("isActive");
  return it != subscription->end() && *it == true;
}
}  // namespace

StartupConnect::StartupConnect(HomeScreen* home, bool enabled, QObject* parent)
    : QObject(parent), _home(home), _enabled(enabled) {
  if (_home) connect(_home, &HomeScreen::stateChanged, this, [this] { _check(); });
  // The load may have finished before this object existed.
  _check();
}

void StartupConnect::_check() {
  if (_done) return;
  if (!_home) {
    _done = true;
    deleteLater();
    return;
  }
  const HomeScreen::State& state = _home->state();
  if (state.loading) return;
  _done = true;
  deleteLater();
  if (!_enabled) return;
  const bool ready = _home->view() == HomeScreen::View::signedIn && state.config &&
                     !state.config->isEmpty() && activeSubscription(state.subscription);
  if (!ready) {
    DiagnosticLog::add(
        QStringLiteral("app.start: connect at start skipped (signed out, no key or no active subscription)"));
    return;
  }
  // After the load's own update has finished, not inside it.
  QMetaObject::invokeMethod(
      _home.data(),
      [home = _home] {
        if (!home || home->state().connected || home->state().connecting) return;
        DiagnosticLog::add(QStringLiteral("app.start: connect at start"));
        home->_connectFromDashboard();
      },
      Qt::QueuedConnection);
}

}  // namespace vesk
