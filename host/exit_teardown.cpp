#include "host/exit_teardown.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>

#ifdef Q_OS_WIN
#include "host/console_close_win32.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/vpn_channel.h"
#elif defined(Q_OS_LINUX)
#include "host/linux/process_proxy_controller.h"
#include "host/linux/proxy_controller.h"
#endif

namespace vesk::host {

namespace {

// The controller's exit teardown over the process-wide record and system layer: it also cancels a start
// that this runs nested in, and gives up waiting after its deadline. On Linux the proxy-mode controller
// puts the desktop's proxy setting back and stops its core. Elsewhere there is no tunnel.
void StopTunnelBeforeExit() {
#ifdef Q_OS_WIN
  controller::StopAllBeforeExit(controller::ProcessControllerState(), controller::ProcessSystemApi());
#elif defined(Q_OS_LINUX)
  if (linux_host::ProxyController* proxyController = linux_host::ExistingProcessProxyController()) {
    proxyController->stopBeforeExit();
  }
#endif
}

}  // namespace

ExitTeardown::ExitTeardown(std::function<void()> teardown, QObject* parent)
    : QObject(parent), teardown_(teardown ? std::move(teardown) : std::function<void()>(StopTunnelBeforeExit)) {
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ExitTeardown::run);
#ifdef Q_OS_WIN
  QPointer<ExitTeardown> self(this);
  InstallConsoleCloseHandler(
      [self](std::function<void()> call) {
        // Queued onto the window thread; a teardown object already gone means the host is past it.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, call = std::move(call)] {
          if (self) call();
        }, Qt::QueuedConnection);
      },
      [self] {
        if (self) self->run();
      });
#endif
}

ExitTeardown::~ExitTeardown() {
#ifdef Q_OS_WIN
  RemoveConsoleCloseHandler();
#endif
}

void ExitTeardown::run() {
  std::fprintf(stderr, "veskvpn_app: tunnel teardown before exit\n");
  teardown_();
}

}  // namespace vesk::host
