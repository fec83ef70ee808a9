// A loadable library that lacks the application entry point.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int VeskAppMainMissing() { return 0; }
