/*
 * Derives the library and assets paths from the program folder, made absolute first so that a
 * later change of the current directory does not move them.
 */
#include "host/project_description.h"

#include "engine/engine.h"

#include <QDir>

namespace vesk::host {

ProjectDescription ProjectDescription::fromProgramDirectory(const QString& programDirectory,
                                                            QStringList arguments) {
  const QString directory = QDir(programDirectory).absolutePath();
  return ProjectDescription{directory + QStringLiteral("/data/frontend_assets"),
                            Engine::applicationLibraryPath(directory), std::move(arguments)};
}

}  // namespace vesk::host
