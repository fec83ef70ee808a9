#pragma once

#include <QString>
#include <QStringList>

namespace vesk::host {

// Where the application library and its assets lie, and the arguments handed to its entry point.
struct ProjectDescription {
  QString assetsPath;              // <program>/data/frontend_assets
  QString applicationLibraryPath;  // <program>/data/app.so (app.dll on Windows)
  QStringList arguments;           // the program's arguments after its name, unchanged

  static ProjectDescription fromProgramDirectory(const QString& programDirectory, QStringList arguments);
};

}  // namespace vesk::host
