#include "app/vesk_vpn_app.h"

#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/ui_language.h"
#include "app/screens/home_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/theme/platform_brightness.h"
#include "app/theme/system_chrome.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/theme_controller.h"

namespace vesk {

VeskVpnApp::VeskVpnApp(ThemeMode initialThemeMode, SaveThemeMode saveThemeMode, PlatformBrightness* brightness,
                       HomeBuilder buildHome, QWidget* parent)
    : QWidget(parent),
      _themeMode(initialThemeMode),
      _saveThemeMode(std::move(saveThemeMode)),
      _brightness(brightness ? brightness : new PlatformBrightness(this)) {
  setObjectName(QStringLiteral("VeskVpnApp"));
  setWindowTitle(QString::fromLatin1(kTitle));
  // The widgets' locale is the interface language's; the screens write numbers and dates by uiLocale() too.
  setLocale(uiLocale());

  // The start-up theme is shown at once; later changes animate.
  ThemeController& theme = ThemeController::instance();
  theme.setPlatformBrightness(_brightness->current());
  theme.resetTo(_themeMode);
  onThemeChanged(this, [this] { update(); });
  connect(_brightness.data(), &PlatformBrightness::changed, this, [this] { didChangePlatformBrightness(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!buildHome) buildHome = homeScreenBuilder();
  QPointer<VeskVpnApp> self(this);
  _home = buildHome(_themeMode, [self](ThemeMode mode) {
    if (!self) return;
    // Nobody waits for the change; a failed save leaves the mode as it was and is only logged.
    [](QPointer<VeskVpnApp> app, ThemeMode m) -> QCoro::Task<void> {
      try {
        if (app) co_await app->_setThemeMode(m);
      } catch (const std::exception& e) {
        DiagnosticLog::add(QStringLiteral("theme: save failed: %1").arg(QString::fromUtf8(e.what())));
      }
    }(self, mode);
  });
  layout->addWidget(_home);

  _applySystemChrome();
}

VeskVpnApp::~VeskVpnApp() = default;

VeskVpnApp::HomeBuilder VeskVpnApp::homeScreenBuilder(QString apiUrl) {
  return [apiUrl](ThemeMode mode, std::function<void(ThemeMode)> onThemeModeChanged) -> QWidget* {
    return new NavigationStack(new HomeScreen(mode, std::move(onThemeModeChanged), nullptr, nullptr, apiUrl));
  };
}

QCoro::Task<void> VeskVpnApp::_setThemeMode(ThemeMode mode) {
  QPointer<VeskVpnApp> self(this);
  co_await _saveThemeMode(mode);
  if (!self) co_return;

  _themeMode = mode;
  ThemeController& theme = ThemeController::instance();
  theme.setPlatformBrightness(_brightness ? _brightness->current() : theme.platformBrightness());
  theme.setThemeMode(mode);
  _applySystemChrome();
  // The new mode reaches the home and settings screens as their input.
  if (_home) {
    auto* home = qobject_cast<HomeScreen*>(_home);
    if (!home) home = _home->findChild<HomeScreen*>();
    if (home) home->setThemeMode(mode);
  }
}

void VeskVpnApp::_applySystemChrome() {
  bool dark = _brightness && _brightness->current() == Brightness::dark;
  if (_themeMode == ThemeMode::dark)
    dark = true;
  else if (_themeMode == ThemeMode::light)
    dark = false;
  SystemChrome::setSystemUIOverlayStyle(
      SystemUiOverlayStyle{dark ? kDarkNavigationBarColor : kLightNavigationBarColor, qRgba(0, 0, 0, 0)});
}

void VeskVpnApp::didChangePlatformBrightness() {
  _applySystemChrome();
  // Re-themes (with the animation) only while the mode follows the system.
  if (_brightness) ThemeController::instance().setPlatformBrightness(_brightness->current());
}

void VeskVpnApp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), currentTheme().pageBackground);
  if (!_painted) {
    _painted = true;
    emit firstFramePainted();
  }
  if (!_paintedShown && window()->isVisible()) {
    _paintedShown = true;
    emit firstFrameShown();
  }
}

}  // namespace vesk
