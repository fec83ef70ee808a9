#include "host/first_frame_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_WIN
#include "host/platform_win32.h"
#endif

namespace vesk::host {

namespace {

QElapsedTimer& clock() {
  static QElapsedTimer timer;
  return timer;
}

bool flag(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }

QString peakResidentSet() {
#ifdef Q_OS_UNIX
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) return QStringLiteral(", peak RSS %1 KiB").arg(usage.ru_maxrss);
#endif
#ifdef Q_OS_WIN
  if (const auto peak = PeakWorkingSetKib()) return QStringLiteral(", peak RSS %1 KiB").arg(*peak);
#endif
  return {};
}

}  // namespace

void FirstFrameProbe::start() { clock().start(); }

void FirstFrameProbe::firstFramePainted(const QString& program) {
  const bool exit = flag(kExitVariable);
  if (!exit && !flag(kReportVariable)) return;
  const QString line = QStringLiteral("%1: first frame after %2 ms%3\n")
                           .arg(program)
                           .arg(clock().isValid() ? clock().nsecsElapsed() / 1e6 : 0.0, 0, 'f', 1)
                           .arg(peakResidentSet());
  std::fputs(line.toUtf8().constData(), stderr);
  std::fflush(stderr);
  if (exit) QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

}  // namespace vesk::host
