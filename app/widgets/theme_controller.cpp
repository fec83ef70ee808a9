#include "app/widgets/theme_controller.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
qreal fontSizeOf(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(); }

VeskTheme withTextScale(VeskTheme theme, qreal scale) {
  if (scale == 1) return theme;
  for (auto m : {&TextScale::headlineLarge, &TextScale::headlineMedium, &TextScale::headlineSmall,
                 &TextScale::titleLarge, &TextScale::titleMedium, &TextScale::titleSmall, &TextScale::bodyLarge,
                 &TextScale::bodyMedium, &TextScale::bodySmall, &TextScale::labelLarge, &TextScale::labelMedium,
                 &TextScale::labelSmall}) {
    theme.text.*m = (theme.text.*m).withSize((theme.text.*m).size * scale);
  }
  theme.appBar.titleStyle = theme.appBar.titleStyle.withSize(theme.appBar.titleStyle.size * scale);
  return theme;
}
}  // namespace

ThemeController& ThemeController::instance() {
  // Parented to the application object so it goes away with it.
  static ThemeController* controller = new ThemeController(QCoreApplication::instance());
  return *controller;
}

ThemeController::ThemeController(QObject* parent)
    : QObject(parent), _animator(VeskVpnThemes::light(), this), _baseFontSize(fontSizeOf(QGuiApplication::font())) {
  VeskFonts::ensureLoaded();
  connect(&_animator, &ThemeAnimator::changed, this, [this] {
    _theme = withTextScale(_animator.current(), _textScale);
    emit themeChanged();
  });
  _animator.jumpTo(VeskVpnThemes::forBrightness(effectiveBrightness()));
  // Font changes reach the application object only.
  qApp->installEventFilter(this);
}

void ThemeController::_applyTextScale() {
  const qreal size = fontSizeOf(QGuiApplication::font());
  const qreal scale = _baseFontSize > 0 && size > 0 ? size / _baseFontSize : 1;
  if (qFuzzyCompare(scale, _textScale)) return;
  _textScale = scale;
  _theme = withTextScale(_animator.current(), _textScale);
  emit themeChanged();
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
  _followsPlatform = true;
  setPlatformBrightness(detectPlatformBrightness());
}

Brightness ThemeController::detectPlatformBrightness() {
  // Qt 6.4 has no colour-scheme query: compare the lightness of the platform's window and text colours.
  const QPalette p = QGuiApplication::palette();
  return p.color(QPalette::WindowText).lightness() > p.color(QPalette::Window).lightness() ? Brightness::dark
                                                                                            : Brightness::light;
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationFontChange) _applyTextScale();
  if (watched == qApp && _followsPlatform &&
      (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
    const Brightness now = detectPlatformBrightness();
    if (now != _platform) setPlatformBrightness(now);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vesk
