#pragma once

#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

#include "app/theme/theme_mode.h"

class QString;

namespace vesk {

class PlatformBrightness;

// The root of the view tree. It owns the theme mode (follow the system, light, dark), shows the theme it
// selects, re-themes when the system's brightness changes while following it, and keeps the system bar
// style in step. Its home view is the home screen, which gets the mode and `_setThemeMode`.
class VeskVpnApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "VeskVPN";
  static constexpr QRgb kDarkNavigationBarColor = 0xFF0C0C0F;
  static constexpr QRgb kLightNavigationBarColor = 0xFFF0F0F3;

  // Persists a theme mode; raises when it could not.
  using SaveThemeMode = std::function<QCoro::Task<void>(ThemeMode mode)>;

  // Builds the home view from the mode and the operation that changes it.
  using HomeBuilder = std::function<QWidget*(ThemeMode mode, std::function<void(ThemeMode)> onThemeModeChanged)>;

  // `brightness` reports the system's light/dark setting; the root's own one when null. `buildHome` makes the
  // home view; by default the home screen on a navigation stack, talking to the configured backend.
  VeskVpnApp(ThemeMode initialThemeMode, SaveThemeMode saveThemeMode, PlatformBrightness* brightness = nullptr,
             HomeBuilder buildHome = nullptr, QWidget* parent = nullptr);

  // The default home view: a HomeScreen for `apiUrl` (the configured origin when empty) as the root of a
  // NavigationStack.
  static HomeBuilder homeScreenBuilder(QString apiUrl = {});
  ~VeskVpnApp() override;

  ThemeMode themeMode() const { return _themeMode; }
  QWidget* home() const { return _home; }

  // Saves `mode`, then shows it and re-applies the system bar style; a failed save changes nothing and
  // raises. Always all three steps, also for the mode already shown.
  QCoro::Task<void> _setThemeMode(ThemeMode mode);
  // The system bar style for the effective brightness.
  void _applySystemChrome();
  // The system switched between light and dark.
  void didChangePlatformBrightness();

 signals:
  // The root has painted for the first time (on or off screen).
  void firstFramePainted();
  // The root has painted for the first time while its window is shown.
  void firstFrameShown();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeMode _themeMode;
  SaveThemeMode _saveThemeMode;
  QPointer<PlatformBrightness> _brightness;
  QWidget* _home = nullptr;
  bool _painted = false;
  bool _paintedShown = false;
};

}  // namespace vesk
