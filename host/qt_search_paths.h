#pragma once

#include <array>

namespace vesk::host {

// Variables through which the user's environment would make Qt load code from elsewhere: plug-in folders,
// extra plug-ins by name, an OpenGL library by name or path. The host may run as administrator, so a
// release build removes them before QApplication reads them.
inline constexpr std::array<const char*, 4> kQtSearchPathVariables{
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS", "QT_OPENGL_DLL"};

// Removes kQtSearchPathVariables from this process's environment.
void DropQtSearchPathsFromEnvironment();

}  // namespace vesk::host
