#pragma once

class QWidget;

namespace vesk {

class DesktopTray;
class VeskVpnApp;

// Everything that makes the client a desktop companion, set up once the root exists: the autostart entry
// repaired when the program moved, the tray icon (DesktopTray::instance() afterwards) and the connect at
// start. The platform stores.
DesktopTray* installDesktopCompanion(VeskVpnApp* root);

}  // namespace vesk
