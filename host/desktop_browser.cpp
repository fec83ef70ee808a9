#include "host/desktop_browser.h"

#include <QDesktopServices>

#include <cstdio>

#ifdef Q_OS_WIN
#include "host/shell_user_link_win32.h"
#endif

namespace vesk::host {

bool OpenInDesktopBrowser(const QUrl& url) {
#ifdef Q_OS_WIN
  if (IsProcessElevated()) {
    if (OpenAsDesktopUser(url.toString(QUrl::FullyEncoded).toStdWString())) return true;
    std::fprintf(stderr, "veskvpn_app: the desktop shell did not take the link; not opened as administrator\n");
    return false;
  }
#endif
  return QDesktopServices::openUrl(url);
}

}  // namespace vesk::host
