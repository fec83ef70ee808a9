#include "app/theme/platform_brightness_win32.h"

// Built into the Windows library only; the guard keeps a build that globs every file whole.
#ifdef _WIN32

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <cwchar>

namespace vesk {

class BrightnessMessageFilter : public QAbstractNativeEventFilter {
 public:
  explicit BrightnessMessageFilter(std::function<void()> onChange) : _onChange(std::move(onChange)) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || !message) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SETTINGCHANGE && msg->lParam &&
        std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") == 0)
      _onChange();
    return false;
  }

 private:
  std::function<void()> _onChange;
};

std::optional<Brightness> readWindowsAppsBrightness() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value == 0 ? Brightness::dark : Brightness::light;
}

BrightnessMessageFilter* installBrightnessMessageFilter(std::function<void()> onChange) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return nullptr;
  auto* filter = new BrightnessMessageFilter(std::move(onChange));
  application->installNativeEventFilter(filter);
  return filter;
}

void removeBrightnessMessageFilter(BrightnessMessageFilter* filter) {
  if (!filter) return;
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(filter);
  delete filter;
}

}  // namespace vesk

#endif  // _WIN32
