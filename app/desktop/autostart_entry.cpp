/*
 * Decides which autostart entry the process works with, an installed override or a platform object
 * built on first use, and rewrites the stored command line when it differs from the wanted one.
 */
#include "app/desktop/autostart_entry.h"

#include <QCoreApplication>

#include "app/desktop/run_key_autostart.h"
#include "app/desktop/xdg_autostart.h"

namespace vesk {

namespace {
AutostartEntry* installed = nullptr;
}  // namespace

bool AutostartEntry::repair(const QString& program) {
  // A missing entry is an empty optional, which never equals a string, so it takes the same path
  // to `write` as an outdated command.
  if (command() == commandFor(program)) return true;
  return write(program);
}

AutostartEntry& AutostartEntry::instance() {
  if (installed) return *installed;
#ifdef Q_OS_WIN
  static RunKeyAutostart platform;
#else
  static XdgAutostart platform;
#endif
  return platform;
}

void AutostartEntry::setInstance(AutostartEntry* entry) {
  installed = entry;
}

QString AutostartEntry::currentProgram() {
  return QCoreApplication::applicationFilePath();
}

}  // namespace vesk
