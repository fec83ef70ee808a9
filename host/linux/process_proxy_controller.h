#pragma once

#include <QString>

namespace vesk::linux_host {

class ProxyController;

// The journal of the desktop's proxy setting: <user data>/VeskVPN/desktop-proxy.journal, the same before
// the application library loads (which renames the application) and after.
QString DesktopProxyJournalPath();

// The controller of this process over the real desktop setting, made on first use (the application object
// must exist) and deleted with the application object.
ProxyController& ProcessProxyController();

// The same when it has been made, nullptr otherwise.
ProxyController* ExistingProcessProxyController();

}  // namespace vesk::linux_host
