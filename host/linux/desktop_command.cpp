/*
 * Runs a program and blocks the calling thread until its result is known: start, wait for the end,
 * check the exit, read the output. Empty output from a successful run is still a result, distinct
 * from nothing.
 */
#include "host/linux/desktop_command.h"

#include <QFileInfo>
#include <QProcess>

#include <utility>

namespace vesk::linux_host {

namespace {

// Every value these tools print is one short setting.
constexpr qint64 kOutputLimit = 64 * 1024;

}  // namespace

DesktopCommand::DesktopCommand(QProcessEnvironment environment, int timeoutMs)
    : environment_(std::move(environment)), timeoutMs_(timeoutMs) {}

std::optional<QString> DesktopCommand::run(const QString& program, const QStringList& arguments) const {
  if (program.isEmpty()) return std::nullopt;
  QProcess process;
  process.setProcessEnvironment(environment_);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(timeoutMs_)) {
    qWarning("desktop proxy: %s did not start", qPrintable(QFileInfo(program).fileName()));
    return std::nullopt;
  }
  // The limit counts for each wait anew: with 5000 ms, a slow start, a slow run and the wait after
  // the kill can add up to about 15 seconds.
  if (!process.waitForFinished(timeoutMs_)) {
    qWarning("desktop proxy: %s did not finish in time", qPrintable(QFileInfo(program).fileName()));
    process.kill();
    process.waitForFinished(timeoutMs_);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    qWarning("desktop proxy: %s failed (exit %d)", qPrintable(QFileInfo(program).fileName()),
             process.exitCode());
    return std::nullopt;
  }
  const QByteArray output = process.readAllStandardOutput();
  // Output that is too long is refused whole, since a cut value could be taken for the real
  // setting.
  if (output.size() > kOutputLimit) return std::nullopt;
  return QString::fromUtf8(output);
}

}  // namespace vesk::linux_host
