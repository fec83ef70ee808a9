#include "app/theme/platform_brightness.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "app/theme/platform_brightness_win32.h"

namespace vesk {

#ifndef _WIN32
// Nothing to ask outside Windows (platform_brightness_win32.cpp has the Windows side).
std::optional<Brightness> readWindowsAppsBrightness() { return std::nullopt; }
BrightnessMessageFilter* installBrightnessMessageFilter(std::function<void()>) { return nullptr; }
void removeBrightnessMessageFilter(BrightnessMessageFilter*) {}
#endif

PlatformBrightness::PlatformBrightness(QObject* parent) : PlatformBrightness(&PlatformBrightness::read, parent) {}

PlatformBrightness::PlatformBrightness(Reader reader, QObject* parent)
    : QObject(parent), _reader(std::move(reader)), _current(_reader()) {
  if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
  _nativeFilter = installBrightnessMessageFilter([this] { refresh(); });
}

PlatformBrightness::~PlatformBrightness() { removeBrightnessMessageFilter(_nativeFilter); }

Brightness PlatformBrightness::read() {
  if (const std::optional<Brightness> windows = readWindowsAppsBrightness()) return *windows;
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness()
             ? Brightness::dark
             : Brightness::light;
}

void PlatformBrightness::refresh() {
  const Brightness now = _reader();
  if (now == _current) return;
  _current = now;
  emit changed(now);
}

bool PlatformBrightness::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange))
    refresh();
  return QObject::eventFilter(watched, event);
}

}  // namespace vesk
