#include "app/services/package_info.h"

#include <QCoreApplication>

namespace vesk {

QCoro::Task<PackageInfo> PackageInfo::fromPlatform() {
  QString version = QCoreApplication::applicationVersion();
  if (version.isEmpty()) version = QStringLiteral(VESK_APP_VERSION);
  co_return PackageInfo{version, QStringLiteral(VESK_BUILD_NUMBER)};
}

}  // namespace vesk
