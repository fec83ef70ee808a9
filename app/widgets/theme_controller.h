#pragma once

#include <QObject>

#include "app/theme/app_theme.h"
#include "app/widgets/theme_animator.h"

namespace vesk {

// The theme every widget paints from. One per process (the root owns the mode); widgets connect to
// themeChanged, which fires on every frame of a theme change so they repaint in the moving theme. The text
// sizes of the theme follow the application font: at 150% of the point size it had at start-up, every text
// style is 150% of its designed size (and themeChanged fires when the font changes).
class ThemeController : public QObject {
  Q_OBJECT

 public:
  static ThemeController& instance();

  const VeskTheme& theme() const { return _theme; }
  // The application font's point size over the one it had at start-up.
  qreal textScale() const { return _textScale; }
  ThemeMode themeMode() const { return _mode; }
  Brightness platformBrightness() const { return _platform; }
  Brightness effectiveBrightness() const;
  ThemeAnimator& animator() { return _animator; }

  // A change of mode, or of the platform brightness while following it, animates to the new theme.
  void setThemeMode(ThemeMode mode);
  void setPlatformBrightness(Brightness b);
  // Shows the theme of `mode` at once (start-up, tests, screenshots).
  void resetTo(ThemeMode mode);

  // Follows the operating system's light/dark setting from now on.
  void followPlatformBrightness();
  static Brightness detectPlatformBrightness();

 signals:
  void themeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ThemeController(QObject* parent);
  void _retarget();
  void _applyTextScale();

  ThemeMode _mode = ThemeMode::system;
  bool _followsPlatform = false;
  Brightness _platform = Brightness::light;
  ThemeAnimator _animator;
  qreal _baseFontSize = 0;
  qreal _textScale = 1;
  VeskTheme _theme;  // the animator's current theme with the text scale applied
};

// Calls `f` in `receiver`'s context on every frame of a theme change.
template <typename F>
QMetaObject::Connection onThemeChanged(QObject* receiver, F&& f) {
  return QObject::connect(&ThemeController::instance(), &ThemeController::themeChanged, receiver,
                          std::forward<F>(f));
}

inline const VeskTheme& currentTheme() { return ThemeController::instance().theme(); }

}  // namespace vesk
