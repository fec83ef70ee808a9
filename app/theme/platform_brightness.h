#pragma once

#include <QObject>

#include <functional>

#include "app/theme/theme_mode.h"

namespace vesk {

class BrightnessMessageFilter;

// The operating system's light or dark setting, and its changes. Qt 6.4 has no colour-scheme query:
// Windows answers from AppsUseLightTheme (re-read on WM_SETTINGCHANGE "ImmersiveColorSet"), other
// systems from the lightness of the platform palette's window and text colours.
class PlatformBrightness : public QObject {
  Q_OBJECT

 public:
  using Reader = std::function<Brightness()>;

  // Reads the system's setting with read().
  explicit PlatformBrightness(QObject* parent = nullptr);
  // Reads with `reader` instead (tests).
  PlatformBrightness(Reader reader, QObject* parent);
  ~PlatformBrightness() override;

  static Brightness read();

  Brightness current() const { return _current; }
  // Reads again; emits changed() when the answer differs from the last one.
  void refresh();

 signals:
  void changed(Brightness brightness);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Reader _reader;
  Brightness _current;
  // The Windows message filter (platform_brightness_win32.cpp); null elsewhere.
  BrightnessMessageFilter* _nativeFilter = nullptr;
};

}  // namespace vesk
