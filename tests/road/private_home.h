#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "tests/road/road_driver.h"

namespace vesk::testing {

// Points everything the client keeps (settings, secrets, documents, temporary files) into `home`. No session
// bus is reachable there, so secrets go to the owner-only file store. The client there speaks Russian, the
// language of the road's texts, whatever this machine's locale.
inline void usePrivateHome(const QTemporaryDir& home) {
  const QString tmp = home.filePath(QStringLiteral("tmp"));
  QDir().mkpath(tmp);
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  qputenv("TMPDIR", tmp.toUtf8());
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.filePath(QStringLiteral("no-bus"))).toUtf8());
  RoadDriver::useRussianInterface();
}

}  // namespace vesk::testing
