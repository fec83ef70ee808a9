#pragma once

#include <QStringList>

namespace vesk::host {

// The argument that starts the program hidden in the tray (the autostart entries pass it).
inline constexpr char kMinimizedArgument[] = "--minimized";

// Whether the window stays hidden after the first frame: asked for with --minimized and a system tray to
// open it from exists. Without a tray the window shows as usual.
bool StartsMinimized(const QStringList& arguments, bool trayAvailable);

}  // namespace vesk::host
