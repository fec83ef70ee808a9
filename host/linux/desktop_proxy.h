#pragma once

// The desktop's proxy setting on Linux (GNOME's org.gnome.system.proxy, KDE's kioslaverc), pointed at the
// core's loopback inbounds while connected. Every value is saved and journaled before it is changed, put
// back at disconnect and at exit, and put back by the next start after a crash.

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace vesk::linux_host {

struct DesktopProxyTarget {
  int httpPort = 0;   // 127.0.0.1:httpPort for http and https
  int socksPort = 0;  // 127.0.0.1:socksPort for socks
};

class DesktopProxy {
 public:
  virtual ~DesktopProxy() = default;

  // Saves the desktop's values, journals them and points the setting at the target. Answers "gnome" or
  // "kde" for the desktop whose setting now points at the target, or "none" when no setting was changed
  // (no such desktop, or a write failed and what had changed was put back).
  virtual QString apply(const DesktopProxyTarget& target) = 0;
  // Puts back what apply saved and removes the journal; nothing when nothing is applied.
  virtual void restore() = 0;
  // At start, before anything else: puts back what a run that ended without restoring left in the
  // journal, and removes it. A journal that is not whole is removed without acting on it.
  virtual void replayJournal() = 0;
};

// The programs the setting is read and written with (full paths; empty = not installed) and the environment
// they run in, which also names the desktop (XDG_CURRENT_DESKTOP).
struct DesktopProxyTools {
  QString gsettings;
  QString kreadconfig;
  QString kwriteconfig;
  QString dbusSend;
  QProcessEnvironment environment;
  int commandTimeoutMs = 5000;  // a command still running then is killed and counts as failed
};

// This session's tools, found on PATH (kreadconfig5/kwriteconfig5, else the KF6 ones), and its environment.
DesktopProxyTools SystemDesktopProxyTools();

// The real one: GNOME through `gsettings`, KDE through `kreadconfig5`/`kwriteconfig5` and the reparse
// signal; `journalPath` holds the saved values while applied.
std::unique_ptr<DesktopProxy> MakeDesktopProxy(const QString& journalPath);
std::unique_ptr<DesktopProxy> MakeDesktopProxy(const QString& journalPath, DesktopProxyTools tools);

}  // namespace vesk::linux_host
