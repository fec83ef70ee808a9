#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include "host/platform_win32.h"
#endif

namespace vesk::host {

namespace {

constexpr char kBaseName[] = "veskvpn_app";
constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kActivated = "ok\n";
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
  // Named pipes share one namespace across sessions and users: the user's profile folder and the session
  // number make the name theirs, and the server admits only this user.
  const QByteArray user =
      QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString tag = QStringLiteral("%1-%2-%3").arg(QLatin1String(kBaseName), QLatin1String(user)).arg(CurrentSessionId());
  return {QDir(QDir::tempPath()).filePath(tag + QStringLiteral(".lock")), tag};
#else
  // The runtime folder belongs to the user alone (0700); the socket is given there by its full path.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  const QDir dir(folder);
  return {dir.filePath(QStringLiteral("%1.lock").arg(QLatin1String(kBaseName))),
          dir.filePath(QStringLiteral("%1.socket").arg(QLatin1String(kBaseName)))};
#endif
}

SingleInstance::SingleInstance(Names names, QObject* parent)
    : QObject(parent), names_(std::move(names)), lock_(names_.lockFile) {
  // Only a holder that is no longer running makes the lock stale, never its age.
  lock_.setStaleLockTime(0);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance() {
  server_.close();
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
  handOver();
  return false;
}

void SingleInstance::listen() {
  // A socket file left by a copy that died would make listen() fail; the lock says it is ours now.
  QLocalServer::removeServer(names_.serverName);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(names_.serverName)) {
    std::fprintf(stderr, "%s: later starts cannot reach this copy: %s\n", kBaseName,
                 server_.errorString().toLocal8Bit().constData());
  }
}

void SingleInstance::handOver() {
  qint64 pid = 0;
  QString hostName;
  QString appName;
#ifdef Q_OS_WIN
  // Windows lets a process take the foreground only when the one in front allows it.
  if (lock_.getLockInfo(&pid, &hostName, &appName) && pid > 0) AllowProcessToTakeForeground(pid);
#else
  Q_UNUSED(pid);
  Q_UNUSED(hostName);
  Q_UNUSED(appName);
#endif
  QLocalSocket socket;
  // The first copy may hold the lock but not listen yet.
  const QDeadlineTimer deadline(kHandOverLimit);
  for (;;) {
    socket.connectToServer(names_.serverName);
    if (socket.waitForConnected(kConnectAttemptMs)) break;
    socket.abort();
    if (deadline.hasExpired()) {
      printLine("another copy is running but did not answer");
      return;
    }
    QThread::msleep(kConnectPauseMs);
  }
  socket.write(kActivate.data(), kActivate.size());
  socket.waitForBytesWritten(kAnswerWaitMs);
  // The answer is read whole, also when it came with the end of the connection (a Windows pipe reports
  // the end and the last bytes together).
  QByteArray answer;
  const QDeadlineTimer answerDeadline(kAnswerWaitMs);
  while (!answer.contains('\n') && !answerDeadline.hasExpired()) {
    const bool more = socket.waitForReadyRead(int(answerDeadline.remainingTime()));
    answer += socket.readAll();
    if (!more && socket.state() != QLocalSocket::ConnectedState) break;
  }
  if (!answer.startsWith(kActivated)) {
    printLine("another copy is running but did not confirm");
    return;
  }
  printLine("another copy is running: its window was brought to the front");
}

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
      const QByteArray request = socket->readLine(kRequestLimit);
      if (request != kActivate) {
        socket->abort();
        return;
      }
      printLine("a second start asked for this window");
      // The asking copy closes the connection once it has read the answer (or the time-out does): closing
      // it here could end the pipe before the answer was read.
      socket->write(kActivated.data(), kActivated.size());
      socket->flush();
      emit activationRequested();
    });
  }
}

}  // namespace vesk::host
