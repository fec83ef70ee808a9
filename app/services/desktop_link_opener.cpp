#include "app/services/desktop_link_opener.h"

#include <QDesktopServices>

namespace vesk {

QCoro::Task<bool> DesktopLinkOpener::canOpen(QUrl url) { co_return isWebLink(url); }

QCoro::Task<bool> DesktopLinkOpener::open(QUrl url) {
  if (!isWebLink(url)) co_return false;
  co_return QDesktopServices::openUrl(url);
}

}  // namespace vesk
