/*
 * Opens a link through the desktop's running shell instead of from this process, and tells whether
 * this process is elevated. OpenAsDesktopUser gets the shell's automation object from
 * DesktopShellDispatch, which walks from the list of shell windows to the desktop's view and on to
 * its application object. Each step needs the interface from the one before, so the first failure
 * ends the walk with false, and the scoped holders release what was obtained.
 */
#include "host/shell_user_link_win32.h"

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace vesk::host {

namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  // Overwrites the pointer without releasing it, so it is meant for a holder that is still empty.
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A BSTR freed at the end of its scope.
class Bstr {
 public:
  // The length is passed explicitly, so the text is copied whole even with a null character
  // inside.
  explicit Bstr(const std::wstring& text) : b_(::SysAllocStringLen(text.data(), UINT(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// The desktop's shell automation object (IShellDispatch2), reached through its shell view.
bool DesktopShellDispatch(ComRef<IShellDispatch2>& dispatch) {
  ComRef<IShellWindows> windows;
  if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.outVoid())))
    return false;
  VARIANT location;
  ::VariantInit(&location);
  VARIANT root;
  ::VariantInit(&root);
  long hwnd = 0;
  ComRef<IDispatch> desktop;
  // Compared with S_OK because S_FALSE also counts as success for SUCCEEDED and FAILED;
  // SWFO_NEEDDISPATCH asks for the window's object and not just its handle.
  if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.out()) != S_OK ||
      !desktop)
    return false;
  ComRef<IServiceProvider> services;
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.outVoid()))) return false;
  ComRef<IShellBrowser> browser;
  if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.outVoid()))) return false;
  ComRef<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(view.out())) || !view) return false;
  ComRef<IDispatch> background;
  // SVGIO_BACKGROUND selects the view itself rather than the items in it; its automation object
  // leads to the application.
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.outVoid()))) return false;
  ComRef<IShellFolderViewDual> folderView;
  if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.outVoid()))) return false;
  ComRef<IDispatch> application;
  if (FAILED(folderView->get_Application(application.out())) || !application) return false;
  // ShellExecute belongs to IShellDispatch2, not to the plain IDispatch that get_Application
  // returns.
  return SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, dispatch.outVoid())) && dispatch;
}

}  // namespace

bool IsProcessElevated() {
  HANDLE token = nullptr;
  // A token that cannot be opened or queried counts as not elevated.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  ::CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

bool OpenAsDesktopUser(const std::wstring& link) {
  ComRef<IShellDispatch2> shell;
  if (!DesktopShellDispatch(shell)) return false;
  const Bstr file(link);
  // A VT_EMPTY variant stands for an optional argument left out.
  VARIANT empty;
  ::VariantInit(&empty);
  VARIANT show;
  ::VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  // The link is the file to open: no arguments, no folder, the default verb.
  return SUCCEEDED(shell->ShellExecute(file.get(), empty, empty, empty, show));
}

}  // namespace vesk::host
