#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace vesk {

// The running application's version and build number.
struct PackageInfo {
  QString version;
  QString buildNumber;

  // The version the platform registration gave the application (the built one when none was given) and
  // the build number it was built with.
  static QCoro::Task<PackageInfo> fromPlatform();

  // "1.0.1 (2)".
  QString displayText() const { return version + QStringLiteral(" (") + buildNumber + u')'; }
};

}  // namespace vesk
