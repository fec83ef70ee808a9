#include "app/services/link_opener.h"

#include "app/services/desktop_link_opener.h"

namespace vesk {

namespace {
LinkOpener* overrideOpener = nullptr;
}  // namespace

bool LinkOpener::isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

LinkOpener& LinkOpener::instance() {
  static DesktopLinkOpener desktop;
  return overrideOpener ? *overrideOpener : desktop;
}

void LinkOpener::setInstance(LinkOpener* opener) { overrideOpener = opener; }

}  // namespace vesk
