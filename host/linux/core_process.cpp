#include "host/linux/core_process.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include "host/linux/event_loop_pause.h"

namespace vesk::linux_host {
namespace {

// exec of a local file takes milliseconds; the limit only keeps a stuck file system from hanging the host.
constexpr int kStartLimitMs = 5000;
constexpr std::chrono::milliseconds kEndPoll{20};
constexpr qsizetype kReadChunk = 16 * 1024;

}  // namespace

CoreProcess::CoreProcess(qsizetype outputLimit, QObject* parent)
    : QObject(parent), outputLimit_(outputLimit) {
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // A core that reads standard input (v2ray without -config does) finds it empty.
  process_.setStandardInputFile(QProcess::nullDevice());
  connect(&process_, &QProcess::readyReadStandardOutput, this, &CoreProcess::readOutput);
}

CoreProcess::~CoreProcess() { stopNow(std::chrono::seconds(2)); }

bool CoreProcess::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  process_.setProgram(program);
  process_.setArguments(arguments);
  process_.setProcessEnvironment(environment);
  const pid_t host = ::getpid();
  process_.setChildProcessModifier([host] {
    // Its own group, so that a stop reaches whatever it starts; SIGTERM when the host dies first.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The host may have died before the line above: then nobody would ever end this one.
    if (::getppid() != host) ::_exit(127);
  });
  process_.start();
  if (!process_.waitForStarted(kStartLimitMs)) return false;
  pid_ = process_.processId();
  return true;
}

int CoreProcess::exitCode() const {
  if (process_.exitStatus() == QProcess::CrashExit) return 128 + process_.exitCode();
  return process_.exitCode();
}

QCoro::Task<bool> CoreProcess::waitForEnd(std::chrono::milliseconds limit) {
  const QPointer<CoreProcess> self(this);
  const QDeadlineTimer deadline(limit);
  while (running()) {
    if (deadline.hasExpired()) co_return false;
    // Polled with a timer of this coroutine's own: an awaited signal of this object would never come
    // if the object were deleted meanwhile.
    co_await PauseFor(kEndPoll);
    if (!self) co_return true;
  }
  readOutput();
  co_return true;
}

QCoro::Task<void> CoreProcess::stop(std::chrono::milliseconds grace) {
  const QPointer<CoreProcess> self(this);
  if (!running()) co_return;
  signalGroup(SIGTERM);
  const bool ended = co_await waitForEnd(grace);
  if (!self || ended) co_return;
  signalGroup(SIGKILL);
  co_await waitForEnd(grace);
}

void CoreProcess::stopNow(std::chrono::milliseconds grace) {
  if (!running()) return;
  signalGroup(SIGTERM);
  if (process_.waitForFinished(static_cast<int>(grace.count()))) return;
  signalGroup(SIGKILL);
  process_.waitForFinished(static_cast<int>(grace.count()));
}

void CoreProcess::signalGroup(int signal) {
  // Only while the leader has not been reaped: its id cannot name anyone else's group until then.
  if (!running() || pid_ <= 0) return;
  if (::kill(static_cast<pid_t>(-pid_), signal) != 0) ::kill(static_cast<pid_t>(pid_), signal);
}

void CoreProcess::readOutput() {
  while (process_.bytesAvailable() > 0) {
    const QByteArray chunk = process_.read(kReadChunk);
    if (chunk.isEmpty()) break;
    if (output_.size() < outputLimit_) output_.append(chunk.first(std::min(chunk.size(), outputLimit_ - output_.size())));
  }
}

}  // namespace vesk::linux_host
