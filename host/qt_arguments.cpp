/*
 * Builds QApplication's argument list from borrowed pointers; copying stops at the kept count or
 * the first null entry, whichever comes first.
 */
#include "host/qt_arguments.h"

namespace vesk::host {

std::vector<char*> QApplicationArguments(int argc, char** argv, QtCommandLineOptions options) {
  std::vector<char*> arguments;
  const int kept = options == QtCommandLineOptions::Passed ? argc : 1;
  for (int i = 0; i < kept && i < argc && argv[i]; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  return arguments;
}

}  // namespace vesk::host
