#include "host/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include "host/platform_win32.h"
#include "host/single_instance_pipe_win32.h"
#endif

namespace vesk::host {

namespace {

constexpr char kBaseName[] = "veskvpn_app";
constexpr QByteArrayView kActivate = "activate\n";
// Sent instead by a start as administrator: give way, or (when that cannot be) show the window.
constexpr QByteArrayView kYield = "yield\n";
constexpr QByteArrayView kAgreed = "ok\n";
constexpr QByteArrayView kKeptPlace = "no\n";
// A request is one short line; a peer that sends more or stays silent is dropped.
constexpr qint64 kRequestLimit = 64;
constexpr int kRequestTimeoutMs = 2000;
constexpr int kConnectAttemptMs = 250;
constexpr int kConnectPauseMs = 100;
constexpr int kAnswerWaitMs = 2000;

void printLine(const char* text) { std::fprintf(stderr, "%s: %s\n", kBaseName, text); }

}  // namespace

SingleInstance::Names SingleInstance::defaultNames() {
#ifdef Q_OS_WIN
  // Named pipes share one namespace across sessions and users: the user's SID and the session number make
  // the name theirs; the pipe admits only that user. The lock sits in the user's own temporary folder.
  const QString tag = QStringLiteral("VeskVPN.Instance.%1.%2")
                          .arg(QString::fromStdWString(CurrentUserSid()))
                          .arg(CurrentSessionId());
  return {QDir(QDir::tempPath()).filePath(tag + QStringLiteral(".lock")), QStringLiteral("\\\\.\\pipe\\") + tag};
#else
  // The runtime folder belongs to the user alone (0700); the socket is given there by its full path.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  const QDir dir(folder);
  return {dir.filePath(QStringLiteral("%1.lock").arg(QLatin1String(kBaseName))),
          dir.filePath(QStringLiteral("%1.socket").arg(QLatin1String(kBaseName)))};
#endif
}

bool SingleInstance::processIsElevated() {
#ifdef Q_OS_WIN
  return CurrentProcessIsElevated();
#else
  // root's runtime folder is not the user's: a copy run as root never meets the user's copy.
  return false;
#endif
}

SingleInstance::SingleInstance(Names names, QObject* parent)
    : SingleInstance(std::move(names), Elevation{processIsElevated(), std::nullopt}, parent) {}

SingleInstance::SingleInstance(Names names, Elevation elevation, QObject* parent)
    : QObject(parent), names_(std::move(names)), elevation_(elevation), lock_(names_.lockFile) {
  // Only a holder that is no longer running makes the lock stale, never its age.
  lock_.setStaleLockTime(0);
#ifndef Q_OS_WIN
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
#endif
}

SingleInstance::~SingleInstance() {
  // The channel closes before the lock is free: the next holder creates it anew.
#ifdef Q_OS_WIN
  pipeServer_.reset();
#else
  server_.close();
#endif
  lock_.unlock();
}

bool SingleInstance::claim() {
  if (lock_.tryLock(0)) {
    listen();
    return true;
  }
  if (lock_.error() != QLockFile::LockFailedError) {
    // No usable lock file (an unwritable folder): starting unguarded beats not starting at all.
    printLine("cannot take the single-copy lock; starting without it");
    return true;
  }
#ifdef Q_OS_WIN
  // Windows lets a process take the foreground only when the one in front allows it.
  qint64 pid = 0;
  QString hostName;
  QString appName;
  if (lock_.getLockInfo(&pid, &hostName, &appName) && pid > 0) AllowProcessToTakeForeground(pid);
#endif
  const QByteArrayView request = elevation_.self ? kYield : kActivate;
  const std::optional<QByteArray> reply = ask(request);
  if (!reply) {
    printLine("another copy is running but did not answer");
    return false;
  }
  if (request == kYield && reply->startsWith(kAgreed)) return takeOver();
  if (!reply->startsWith(request == kYield ? kKeptPlace : kAgreed)) {
    printLine("another copy is running but did not confirm");
    return false;
  }
  printLine("another copy is running: its window was brought to the front");
  return false;
}

bool SingleInstance::takeOver() {
  if (!lock_.tryLock(int(kTakeOverLimit.count()))) {
    printLine("the copy without administrator rights agreed to give way but did not end in time");
    return false;
  }
  listen();
  printLine("the copy without administrator rights gave way: this copy takes its place");
  return true;
}

void SingleInstance::listen() {
#ifdef Q_OS_WIN
  unsigned long error = 0;
  pipeServer_ = InstancePipeServer::start(
      names_.serverName.toStdWString(),
      [this](std::string_view request, bool clientElevated) {
        return answer(QByteArrayView(request.data(), qsizetype(request.size())),
                      elevation_.asker.value_or(clientElevated))
            .toStdString();
      },
      &error);
  if (!pipeServer_) std::fprintf(stderr, "%s: later starts cannot reach this copy: error %lu\n", kBaseName, error);
#else
  // A socket file left by a copy that died would make listen() fail; the lock says it is ours now.
  QLocalServer::removeServer(names_.serverName);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(names_.serverName)) {
    std::fprintf(stderr, "%s: later starts cannot reach this copy: %s\n", kBaseName,
                 server_.errorString().toLocal8Bit().constData());
  }
#endif
}

std::optional<QByteArray> SingleInstance::ask(QByteArrayView request) {
  // The first copy may hold the lock but not listen yet.
  const QDeadlineTimer deadline(kHandOverLimit);
#ifdef Q_OS_WIN
  const std::wstring name = names_.serverName.toStdWString();
  for (;;) {
    if (const std::optional<std::string> reply =
            ExchangeOverInstancePipe(name, std::string_view(request.data(), size_t(request.size())), kAnswerWaitMs)) {
      return QByteArray::fromStdString(*reply);
    }
    if (deadline.hasExpired()) return std::nullopt;
    QThread::msleep(kConnectPauseMs);
  }
#else
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(names_.serverName);
    if (socket.waitForConnected(kConnectAttemptMs)) break;
    socket.abort();
    if (deadline.hasExpired()) return std::nullopt;
    QThread::msleep(kConnectPauseMs);
  }
  socket.write(request.data(), request.size());
  socket.waitForBytesWritten(kAnswerWaitMs);
  // The answer is read whole, also when it came with the end of the connection.
  QByteArray reply;
  const QDeadlineTimer answerDeadline(kAnswerWaitMs);
  while (!reply.contains('\n') && !answerDeadline.hasExpired()) {
    const bool more = socket.waitForReadyRead(int(answerDeadline.remainingTime()));
    reply += socket.readAll();
    if (!more && socket.state() != QLocalSocket::ConnectedState) break;
  }
  return reply;
#endif
}

QByteArray SingleInstance::answer(QByteArrayView request, bool askerElevated) {
  const bool yield = request == kYield;
  if (!yield && request != kActivate) return {};
  // Only a copy without administrator rights gives way, and only to one with them: anything else could
  // have any program of the user end the copy that keeps the tunnel.
  if (yield && askerElevated && !elevation_.self) {
    printLine("a start as administrator asked this copy to give way");
    QMetaObject::invokeMethod(this, &SingleInstance::yieldRequested, Qt::QueuedConnection);
    return kAgreed.toByteArray();
  }
  printLine("a second start asked for this window");
  QMetaObject::invokeMethod(this, &SingleInstance::activationRequested, Qt::QueuedConnection);
  return (yield ? kKeptPlace : kAgreed).toByteArray();
}

#ifndef Q_OS_WIN
void SingleInstance::acceptConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kRequestLimit) {
        socket->abort();
        return;
      }
      if (!socket->canReadLine()) return;
      // A local socket cannot show the asker's rights; only a test says it has them.
      const QByteArray reply = answer(socket->readLine(kRequestLimit), elevation_.asker.value_or(false));
      if (reply.isEmpty()) {
        socket->abort();
        return;
      }
      // The asking copy closes the connection once it has read the answer (or the time-out does): closing
      // it here could end the pipe before the answer was read.
      socket->write(reply);
      socket->flush();
    });
  }
}
#endif

}  // namespace vesk::host
