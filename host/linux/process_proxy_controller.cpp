/*
 * Holds the process's single proxy controller in one guarded pointer that both accessors share, so
 * asking for an existing controller never creates one.
 */
#include "host/linux/process_proxy_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include "host/linux/desktop_proxy.h"
#include "host/linux/proxy_controller.h"

namespace vesk::linux_host {
namespace {

constexpr char kDataFolderName[] = "VeskVPN";
constexpr char kJournalFileName[] = "desktop-proxy.journal";

// QPointer turns null when the application object deletes its child, so later callers see no
// controller rather than a dangling address.
QPointer<ProxyController>& Instance() {
  static QPointer<ProxyController> instance;
  return instance;
}

}  // namespace

QString DesktopProxyJournalPath() {
  // GenericDataLocation has no application name in its path, unlike AppDataLocation, so renaming
  // the application does not move the journal.
  const QDir data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  return data.filePath(QStringLiteral("%1/%2").arg(QLatin1String(kDataFolderName), QLatin1String(kJournalFileName)));
}

ProxyController& ProcessProxyController() {
  QPointer<ProxyController>& instance = Instance();
  if (!instance) {
    ProxyControllerOptions options;
    options.programDir = QCoreApplication::applicationDirPath();
    instance = new ProxyController(MakeDesktopProxy(DesktopProxyJournalPath()), std::move(options),
                                   QCoreApplication::instance());
  }
  return *instance;
}

ProxyController* ExistingProcessProxyController() { return Instance().data(); }

}  // namespace vesk::linux_host
