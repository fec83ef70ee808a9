#pragma once

#include <QObject>

#include "app/theme/app_theme.h"
#include "app/widgets/theme_animator.h"

namespace vesk {

// The theme every widget paints from. One per process (the root owns the mode); widgets connect to
// themeChanged, which fires on every frame of a theme change so they repaint in the moving theme.
class ThemeController : public QObject {
  Q_OBJECT

 public:
  static ThemeController& instance();

  const VeskTheme& theme() const { return _animator.current(); }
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

  ThemeMode _mode = ThemeMode::system;
  Brightness _platform = Brightness::light;
  ThemeAnimator _animator;
};

// Calls `f` in `receiver`'s context on every frame of a theme change.
template <typename F>
QMetaObject::Connection onThemeChanged(QObject* receiver, F&& f) {
  return QObject::connect(&ThemeController::instance(), &ThemeController::themeChanged, receiver,
                          std::forward<F>(f));
}

inline const VeskTheme& currentTheme() { return ThemeController::instance().theme(); }

}  // namespace vesk
