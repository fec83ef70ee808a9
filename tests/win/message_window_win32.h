#pragma once

// A message-only window whose WM_APP runs a callback: a posted WM_APP stands for a channel message
// that the controller's pumping waits must dispatch. Its optional timer stands for an animation.

#include <windows.h>

#include <functional>

namespace vesk::controller {

class AppMessageWindow {
 public:
  explicit AppMessageWindow(std::function<void()> onAppMessage, std::function<void()> onTimer = {})
      : onAppMessage_(std::move(onAppMessage)), onTimer_(std::move(onTimer)) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &AppMessageWindow::Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~AppMessageWindow() {
    if (window_ != nullptr) {
      ::KillTimer(window_, kTimerId);
      ::DestroyWindow(window_);
    }
  }
  AppMessageWindow(const AppMessageWindow&) = delete;
  AppMessageWindow& operator=(const AppMessageWindow&) = delete;

  bool valid() const { return window_ != nullptr; }
  bool Post() const { return ::PostMessageW(window_, WM_APP, 0, 0) != FALSE; }
  // WM_TIMER every `ms` milliseconds until the window goes; each runs onTimer.
  bool StartTimer(unsigned ms) const { return ::SetTimer(window_, kTimerId, ms, nullptr) != 0; }

 private:
  static constexpr wchar_t kClassName[] = L"VeskAppMessageWindow";
  static constexpr UINT_PTR kTimerId = 1;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<AppMessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_APP) self->onAppMessage_();
    if (self != nullptr && message == WM_TIMER && self->onTimer_) self->onTimer_();
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  std::function<void()> onAppMessage_;
  std::function<void()> onTimer_;
  HWND window_ = nullptr;
};

}  // namespace vesk::controller
