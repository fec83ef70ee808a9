#include "app/widgets/theme_controller.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "app/widgets/vesk_fonts.h"

namespace vesk {

ThemeController& ThemeController::instance() {
  // Parented to the application object so it goes away with it.
  static ThemeController* controller = new ThemeController(QCoreApplication::instance());
  return *controller;
}

ThemeController::ThemeController(QObject* parent)
    : QObject(parent), _animator(VeskVpnThemes::light(), this) {
  VeskFonts::ensureLoaded();
  connect(&_animator, &ThemeAnimator::changed, this, &ThemeController::themeChanged);
  _animator.jumpTo(VeskVpnThemes::forBrightness(effectiveBrightness()));
}

Brightness ThemeController::effectiveBrightness() const {
  switch (_mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
  }
  return _platform;
}

void ThemeController::setThemeMode(ThemeMode mode) {
  _mode = mode;
  _retarget();
}

void ThemeController::setPlatformBrightness(Brightness b) {
  _platform = b;
  if (_mode == ThemeMode::system) _retarget();
}

void ThemeController::resetTo(ThemeMode mode) {
  _mode = mode;
  _animator.jumpTo(VeskVpnThemes::forBrightness(effectiveBrightness()));
}

void ThemeController::_retarget() {
  const Brightness want = effectiveBrightness();
  if (_animator.target().brightness == want) return;
  _animator.animateTo(VeskVpnThemes::forBrightness(want));
}

void ThemeController::followPlatformBrightness() {
  setPlatformBrightness(detectPlatformBrightness());
  qApp->installEventFilter(this);
}

Brightness ThemeController::detectPlatformBrightness() {
  // Qt 6.4 has no colour-scheme query: compare the lightness of the platform's window and text colours.
  const QPalette p = QGuiApplication::palette();
  return p.color(QPalette::WindowText).lightness() > p.color(QPalette::Window).lightness() ? Brightness::dark
                                                                                            : Brightness::light;
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp &&
      (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
    const Brightness now = detectPlatformBrightness();
    if (now != _platform) setPlatformBrightness(now);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vesk
