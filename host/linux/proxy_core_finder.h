#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "host/linux/proxy_core.h"

namespace vesk::linux_host {

// Finds the proxy core to run and learns its kind from its version command, with the event loop running.
class ProxyCoreFinder {
 public:
  struct Limits {
    std::chrono::milliseconds versionRun{5000};
    qsizetype versionOutput = 4096;
  };

  // The first candidate (ProxyCoreCandidates) whose version command names a known kind; a file that
  // names none, hangs or fails is passed over. Nothing when no candidate answers.
  static QCoro::Task<std::optional<ProxyCore>> find(QString programDir, QProcessEnvironment environment,
                                                    Limits limits);

  // The kind the file at `path` names, empty when it names none within the limits.
  static QCoro::Task<QString> identify(QString path, QProcessEnvironment environment, Limits limits);
};

}  // namespace vesk::linux_host
