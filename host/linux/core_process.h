#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace vesk::linux_host {

// One run of a core program: an argument list (no shell), its own process group, and the SIGTERM that
// the kernel sends it when the host ends without stopping it. Its output is kept up to a limit and the
// rest read and dropped, so a talkative core never blocks on a full pipe; nothing of it is printed.
class CoreProcess : public QObject {
  Q_OBJECT

 public:
  explicit CoreProcess(qsizetype outputLimit, QObject* parent = nullptr);
  // Stops the program (see stopNow) if it still runs.
  ~CoreProcess() override;

  // False when the program could not be started.
  bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);

  bool running() const { return process_.state() != QProcess::NotRunning; }
  qint64 pid() const { return pid_; }
  // The exit code, or 128 + the signal for a program a signal ended (as a shell reports it).
  int exitCode() const;
  // The first outputLimit bytes of standard output and standard error together.
  const QByteArray& output() const { return output_; }

  // True once the program has ended, false when it still runs after `limit`; the event loop runs.
  QCoro::Task<bool> waitForEnd(std::chrono::milliseconds limit);
  // SIGTERM to the process group, SIGKILL after `grace`; returns once the program has ended (or a
  // program that ignores SIGKILL, stuck in the kernel, has been waited for another `grace`).
  QCoro::Task<void> stop(std::chrono::milliseconds grace);
  // The same, blocking: for the host's exit, when the event loop no longer runs.
  void stopNow(std::chrono::milliseconds grace);

 private:
  void signalGroup(int signal);
  void readOutput();

  QProcess process_;
  qint64 pid_ = 0;
  qsizetype outputLimit_;
  QByteArray output_;
};

}  // namespace vesk::linux_host
