#pragma once

// A message-only window whose WM_APP runs a callback: a posted WM_APP stands for a channel message
// that the controller's pumping waits must dispatch.

#include <windows.h>

#include <functional>

namespace vesk::controller {

class AppMessageWindow {
 public:
  explicit AppMessageWindow(std::function<void()> onAppMessage) : onAppMessage_(std::move(onAppMessage)) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &AppMessageWindow::Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~AppMessageWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  AppMessageWindow(const AppMessageWindow&) = delete;
  AppMessageWindow& operator=(const AppMessageWindow&) = delete;

  bool valid() const { return window_ != nullptr; }
  bool Post() const { return ::PostMessageW(window_, WM_APP, 0, 0) != FALSE; }

 private:
  static constexpr wchar_t kClassName[] = L"VeskAppMessageWindow";

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      reinterpret_cast<AppMessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA))->onAppMessage_();
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  std::function<void()> onAppMessage_;
  HWND window_ = nullptr;
};

}  // namespace vesk::controller
