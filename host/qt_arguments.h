#pragma once

#include <vector>

namespace vesk::host {

// Whether QApplication may read Qt's own command-line options (-platformpluginpath, -plugin, -platform,
// -platformtheme, -style, ...). They can make Qt load a library from any folder, and the host may run as
// administrator, so a release build hands it none.
enum class QtCommandLineOptions { Passed, Dropped };

#ifdef NDEBUG
inline constexpr QtCommandLineOptions kQtCommandLineOptions = QtCommandLineOptions::Dropped;
#else
inline constexpr QtCommandLineOptions kQtCommandLineOptions = QtCommandLineOptions::Passed;
#endif

// The argv QApplication is built from, ending with a null entry (its argc is size() - 1): the program name
// alone when options are dropped, all of `argv` otherwise. The entries point into `argv`, which must
// outlive the application object. The application library's arguments are read from the original list.
std::vector<char*> QApplicationArguments(int argc, char** argv,
                                         QtCommandLineOptions options = kQtCommandLineOptions);

}  // namespace vesk::host
