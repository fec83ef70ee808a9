/*
 * Unsets the listed variables, so child processes inheriting this environment lack them too.
 */
#include "host/qt_search_paths.h"

#include <QtGlobal>

namespace vesk::host {

void DropQtSearchPathsFromEnvironment() {
  for (const char* name : kQtSearchPathVariables) qunsetenv(name);
}

}  // namespace vesk::host
