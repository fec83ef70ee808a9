/*
 * Exact, case-sensitive argument match that counts only when a tray exists.
 */
#include "host/start_minimized.h"

namespace vesk::host {

bool StartsMinimized(const QStringList& arguments, bool trayAvailable) {
  return trayAvailable && arguments.contains(QLatin1String(kMinimizedArgument));
}

}  // namespace vesk::host
