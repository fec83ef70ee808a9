#include "host/linux/proxy_core_finder.h"

#include <memory>

#include "host/linux/core_process.h"

namespace vesk::linux_host {

QCoro::Task<std::optional<ProxyCore>> ProxyCoreFinder::find(QString programDir, QProcessEnvironment environment,
                                                            Limits limits) {
  for (const QString& path : ProxyCoreCandidates(programDir, environment)) {
    const QString kind = co_await identify(path, environment, limits);
    if (!kind.isEmpty()) co_return ProxyCore{kind, path};
  }
  co_return std::nullopt;
}

QCoro::Task<QString> ProxyCoreFinder::identify(QString path, QProcessEnvironment environment, Limits limits) {
  for (const QStringList& arguments : ProxyCoreVersionArguments(path)) {
    // Owned by this frame: the run ends (or is ended) before the frame goes.
    auto run = std::make_unique<CoreProcess>(limits.versionOutput);
    if (!run->start(path, arguments, ProxyCoreEnvironment(environment))) co_return QString();
    const bool ended = co_await run->waitForEnd(limits.versionRun);
    if (!ended) co_await run->stop(std::chrono::milliseconds(500));
    // What a version command printed before it hung still names it, but only whole.
    const QString kind = ended ? ProxyCoreKindFromVersionOutput(run->output()) : QString();
    if (!kind.isEmpty()) co_return kind;
  }
  co_return QString();
}

}  // namespace vesk::linux_host
