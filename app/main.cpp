// Entry point of the application library; the engine resolves it after loading data/app.so.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int vesk_app_abi_version() { return 1; }
