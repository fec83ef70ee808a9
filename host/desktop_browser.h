#pragma once

#include <QUrl>

namespace vesk::host {

// Opens a web link in the user's default browser, as the signed-in user: when the host runs elevated on
// Windows it goes through the desktop shell, and is not opened at all if the shell cannot take it (never
// in a browser running as administrator); otherwise through QDesktopServices.
bool OpenInDesktopBrowser(const QUrl& url);

}  // namespace vesk::host
